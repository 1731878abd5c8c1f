#pragma once

// The observer of a table's insert cursors: told each time an insert cursor has written its rows into the
// table (at Flush, and when it is released), with whether it was the only insert cursor open on the table.
// The folder workspace writes a class's files when its last insert cursor is done.

namespace host {

class InMemoryTable;

class InsertObserver {
public:
    // Must not throw; failures stay with the observer.
    virtual void InsertsWritten(InMemoryTable* table, bool lastCursor) noexcept = 0;

protected:
    ~InsertObserver() = default;
};

}  // namespace host
