/*
 * Improves a path of cities by tabu search, and builds a closed tour by repeated cheapest
 * insertion followed by the same search. Each candidate move is made on a copy of the path and
 * measured from end to end, with no incremental cost. A Search reads lengths from a Distances
 * table it holds by reference; in each iteration relocations() and reversals() pass candidates to
 * offer(), and run() applies the one left in chosen_. The first and last positions of a path never
 * move.
 */
#include "tests/support/vrp/TourTabuOracle.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <optional>
#include <utility>

namespace vrptest {

namespace {

constexpr int32_t kIterations = 300;
constexpr int32_t kTenure = 8;

// The instance's distances between every two cities.
class Distances {
public:
    explicit Distances(const TspInstance& instance)
        : cities_(size_t(instance.size())),
          d_(cities_ * cities_) {
        for (size_t a = 0; a < cities_; ++a) {
            for (size_t b = 0; b < cities_; ++b) {
                d_[a * cities_ + b] = instance.distance(int32_t(a), int32_t(b));
            }
        }
    }

    int64_t operator()(uint32_t a, uint32_t b) const { return d_[a * cities_ + b]; }

    int64_t length(const std::vector<uint32_t>& path) const {
        int64_t sum = 0;
        for (size_t k = 0; k + 1 < path.size(); ++k) {
            sum += (*this)(path[k], path[k + 1]);
        }
        return sum;
    }

    size_t cities() const { return cities_; }

private:
    // Declared before d_ because members are initialised in declaration order and d_ is sized from
    // cities_.
    size_t cities_;
    std::vector<int64_t> d_;
};

// One tabu search over a path; the tenure is kept per city, since no depot ever moves.
class Search {
public:
    // last_move_ starts at -8 for each city, so in iteration 0 the test -8 + 8 > 0 fails and no
    // city is refused. run() does not reset last_move_, so a Search serves for one run.
    Search(const Distances& distance, std::vector<uint32_t> path, bool reversals, int32_t withoutNewBest)
        : distance_(distance),
          last_move_(distance.cities(), -kTenure),
          path_(std::move(path)),
          reversals_(reversals),
          without_new_best_(withoutNewBest) {}

    std::vector<uint32_t> run() {
        int64_t best = length(path_);
        std::vector<uint32_t> bestPath = path_;
        int32_t withoutNewBest = 0;
        for (iteration_ = 0; iteration_ < kIterations && withoutNewBest < without_new_best_; ++iteration_) {
            chosen_.reset();
            relocations(best);
            if (reversals_) {
                reversals(best);
            }
            // Nothing is on offer when the path has fewer than two inner cities or when each
            // candidate is refused; the search then ends early.
            if (!chosen_) {
                break;
            }
            // The move is applied even when it lengthens the path, which lets the search leave a
            // local minimum; bestPath keeps the shortest path met.
            path_ = chosen_->path;
            for (const uint32_t city : chosen_->moved) {
                last_move_[city] = iteration_;
            }
            if (chosen_->length < best) {
                best = chosen_->length;
                bestPath = path_;
                withoutNewBest = 0;
            } else {
                ++withoutNewBest;
            }
        }
        return bestPath;
    }

private:
    struct Move {
        std::vector<uint32_t> path;
        std::vector<uint32_t> moved;
        int64_t length;
    };

    int64_t length(const std::vector<uint32_t>& path) const { return distance_.length(path); }

    // A city moved in iteration 10 is refused in iterations 11 to 17 and free again in 18, where
    // 10 + 8 > 18 no longer holds.
    bool tabu(uint32_t city) const { return last_move_[city] + kTenure > iteration_; }

    // Keeps the move when it is strictly shorter than the one chosen so far.
    bool offer(std::vector<uint32_t>&& path, std::vector<uint32_t>&& moved, int64_t length) {
        if (chosen_ && length >= chosen_->length) {
            return false;
        }
        chosen_ = Move{std::move(path), std::move(moved), length};
        return true;
    }

    void relocations(int64_t best) {
        const int32_t m = int32_t(path_.size()) - 2;
        for (int32_t p = 1; p <= m; ++p) {
            const uint32_t city = path_[size_t(p)];
            std::vector<uint32_t> without = path_;
            without.erase(without.begin() + p);
            for (int32_t k = 1; k <= m; ++k) {
                // Putting the city back at p would give the unchanged path. With 0 a b 0, p = 1
                // and k = 2, the copy without a is 0 b 0 and the move gives 0 b a 0.
                if (k == p) {
                    continue;
                }
                std::vector<uint32_t> moved = without;
                moved.insert(moved.begin() + k, city);
                const int64_t after = length(moved);
                if (after < best || !tabu(city)) {
                    offer(std::move(moved), {city}, after);
                }
            }
        }
    }

    void reversals(int64_t best) {
        const int32_t m = int32_t(path_.size()) - 2;
        for (int32_t sum = 3; sum <= 2 * m - 1; ++sum) {
            // sum is i + j. For sum 7 the stretches are 3..4, 2..5 and 1..6; for sum 6 they are
            // 2..4 and 1..5, whose middle position 3 stays in place and so is not recorded in
            // moved.
            int32_t i = sum % 2 == 1 ? (sum - 1) / 2 : sum / 2 - 1;
            int32_t j = sum % 2 == 1 ? i + 1 : i + 2;
            std::vector<uint32_t> moved;
            for (; i >= 1 && j <= m; --i, ++j) {
                moved.push_back(path_[size_t(i)]);
                moved.push_back(path_[size_t(j)]);
                std::vector<uint32_t> reversed = path_;
                std::reverse(reversed.begin() + i, reversed.begin() + j + 1);
                const int64_t after = length(reversed);
                if (after >= best &&
                    std::any_of(moved.begin(), moved.end(), [&](uint32_t c) { return tabu(c); })) {
                    // moved only grows, so a refused city would stay in each wider stretch; the
                    // group ends here even if a wider one would beat best.
                    break;
                }
                // moved is copied because the next, wider stretch goes on extending it.
                offer(std::move(reversed), std::vector<uint32_t>(moved), after);
            }
        }
    }

    const Distances& distance_;
    std::vector<int32_t> last_move_;
    std::vector<uint32_t> path_;
    bool reversals_;
    int32_t without_new_best_;
    int32_t iteration_ = 0;
    std::optional<Move> chosen_;
};

}  // namespace

std::vector<uint32_t> TourTabuOracle(const TspInstance& instance, std::vector<uint32_t> path) {
    // The temporary Distances lives until the end of the full expression, so the reference inside
    // Search stays valid throughout run().
    return Search(Distances(instance), std::move(path), true, 50).run();
}

std::vector<uint32_t> TourInsertionOracle(const TspInstance& instance) {
    const Distances distance(instance);
    std::vector<uint32_t> path = {0, 0};
    std::vector<uint32_t> waiting;
    for (int32_t city = 1; city < instance.size(); ++city) {
        waiting.push_back(uint32_t(city));
    }
    while (!waiting.empty()) {
        // The cheapest insertion of any waiting city, the smaller city on a tie; each city at its first
        // cheapest position.
        std::optional<size_t> chosen;
        size_t chosenPosition = 0;
        int64_t chosenCost = 0;
        for (size_t w = 0; w < waiting.size(); ++w) {
            const uint32_t city = waiting[w];
            size_t position = 1;
            int64_t cost = INT64_MAX;
            for (size_t p = 1; p < path.size(); ++p) {
                const int64_t added =
                    distance(path[p - 1], city) + distance(city, path[p]) - distance(path[p - 1], path[p]);
                if (added < cost) {
                    cost = added;
                    position = p;
                }
            }
            if (!chosen || cost < chosenCost || (cost == chosenCost && city < waiting[*chosen])) {
                chosen = w;
                chosenPosition = position;
                chosenCost = cost;
            }
        }
        path.insert(path.begin() + std::ptrdiff_t(chosenPosition), waiting[*chosen]);
        waiting.erase(waiting.begin() + std::ptrdiff_t(*chosen));
        path = Search(distance, std::move(path), false, 8).run();
    }
    return path;
}

}  // namespace vrptest
