// Reading point files as the command does: GeoJSON points (each feature's line is found for messages) and
// a CSV whose header has many columns (each name checked against the others). Each benchmark reads a file
// and one ten times larger and reports the ratio of their times, which stays near 10 when the reading is
// linear (a scan per feature, or per pair of names, would make it near 100).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "tools/PointTable.h"

namespace {

using meridane::tools::ReadPointTable;

std::filesystem::path Folder() {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "meridane-bench-points";
    std::filesystem::create_directories(folder);
    return folder;
}

std::filesystem::path Write(const std::string& name, const std::string& text) {
    const std::filesystem::path file = Folder() / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

std::string GeoJsonPoints(int count) {
    std::string text = "{\"type\": \"FeatureCollection\", \"features\": [\n";
    for (int i = 0; i < count; ++i) {
        text += i == 0 ? "" : ",\n";
        text += "{\"type\": \"Feature\", \"properties\": {\"Name\": \"P" + std::to_string(i) +
                "\"}, \"geometry\": {\"type\": \"Point\", \"coordinates\": [" +
                std::to_string(7.4 + i * 1e-6) + ", 43.7]}}";
    }
    return text + "\n]}\n";
}

std::string WideCsv(int columns) {
    std::string header = "X,Y";
    std::string row = "7.4,43.7";
    for (int i = 0; i < columns; ++i) {
        header += ",Field" + std::to_string(i);
        row += ",";
    }
    return header + "\n" + row + "\n";
}

double SecondsToRead(const std::filesystem::path& file) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ReadPointTable(file, {}).rows.size());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads small and large (ten times small) and reports both times and their ratio.
void ReadBoth(benchmark::State& state,
              const std::filesystem::path& small,
              const std::filesystem::path& large) {
    double smallSeconds = 0.0;
    double largeSeconds = 0.0;
    for (auto _ : state) {
        smallSeconds += SecondsToRead(small);
        largeSeconds += SecondsToRead(large);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["1x_s"] = smallSeconds / iterations;
    state.counters["10x_s"] = largeSeconds / iterations;
    state.counters["ratio"] = largeSeconds / smallSeconds;
}

void BM_GeoJsonPoints(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    ReadBoth(state, Write("points-1x.geojson", GeoJsonPoints(count)),
             Write("points-10x.geojson", GeoJsonPoints(count * 10)));
}

void BM_CsvHeaderColumns(benchmark::State& state) {
    const int columns = static_cast<int>(state.range(0));
    ReadBoth(state, Write("wide-1x.csv", WideCsv(columns)), Write("wide-10x.csv", WideCsv(columns * 10)));
}

}  // namespace

// 20,000 and 200,000 features; 20,000 and 200,000 columns.
BENCHMARK(BM_GeoJsonPoints)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CsvHeaderColumns)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);
