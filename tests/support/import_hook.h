// Faults and kills at an exact call: the test program's own import table entry of a system
// function pointed at a stand-in. The product's objects are linked into the test program, so
// their calls go through that table.
#pragma once

// Points the running program's import of dll!function at replacement; returns the function
// it called before (null when the program does not import it).
void* ReplaceImport(const char* dll, const char* function, void* replacement);

// An import replaced while in scope: a check that fails ends the scope too, and the function
// is put back.
class ImportReplaced {
public:
    ImportReplaced(const char* dll, const char* function, void* replacement);
    ~ImportReplaced();
    ImportReplaced(const ImportReplaced&) = delete;
    ImportReplaced& operator=(const ImportReplaced&) = delete;
    // The function called before; null when the program does not import it.
    void* Real() const { return real_; }

private:
    const char* dll_;
    const char* function_;
    void* real_;
};

// While in scope, the program's opening of a read-only file for writing fails with
// ERROR_ACCESS_DENIED, as Windows refuses it to every account and Wine to all but root.
class ReadOnlyFilesEnforced {
public:
    ReadOnlyFilesEnforced();
    bool Active() const { return createFile_.Real() != nullptr; }

private:
    ImportReplaced createFile_;
};
