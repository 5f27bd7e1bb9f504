// What extraction needs of the transaction that looks after a run, and no more: each entry's
// plan, the call that makes way for a file according to it, and whether new data must reach
// the disk. The transaction (transaction/plan.h) makes the plans; extraction only follows them.
#pragma once

// What extraction does at an entry's path; above 0: prepare first moves the old file there out
// of the way (the transaction's number for it), then the file is written.
enum {
    PLAN_KEEP = 0,     // nothing is done there: a folder stands at a file's place (its entry fails), or a
                       // file to remove cannot be removed
    PLAN_CREATE = -1,  // nothing stands there: the file is written
};

struct ExtractionPlan {
    const int* plans;  // each entry's plan, in list order
    // Makes way for writing the file at path according to its plan; 0 when it cannot: the file
    // must not be written then. Called on the workers' threads, for files apart at once.
    int (*prepare)(const char* path, int plan);
    bool reachDisk;  // the files' data must reach the disk before they count as written
};
