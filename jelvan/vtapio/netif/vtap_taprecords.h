#pragma once
// Whose each TAP is, as the TAP tool made it: a record per TAP in a
// directory of root's (kVtapRecordDir, on the machine's /run, so gone with
// a reboot as the TAPs are), keyed by the network namespace and the
// interface index and naming the user it was made for. The kernel's owner
// and group fields cannot tell it: the holder of a TAP's descriptor changes
// them without privilege. The tool writes and removes records; anyone may
// read them (a TAP's owner is no secret). Plain C++ over the C library, like
// vtap_netif.h.
#include <net/if.h>

#include <cstdint>
#include <vector>

constexpr const char* kVtapRecordDir = "/run/qubrix-tap";

struct vtap_tap_record {
    std::uint64_t netns = 0;  // the network namespace's cookie
    int index = 0;            // the interface index in it
    long uid = -1;            // the user the TAP was made for
    char name[IFNAMSIZ] = {};  // its name when made
    std::int64_t writtenNs = 0;  // when the record was written (listed records only)
};

// This process's network namespace (its cookie, unique while the machine
// runs): 0, or -1 with errno set.
int vtap_netns_id(std::uint64_t* out);

// Opens the record directory (O_PATH-free, a real directory of root's that
// nobody else may change, never a link); with make it is made first when
// absent (root's, 0755). The descriptor, or -1 with errno set.
int vtap_records_open(bool make);

// Writes the record, replacing one of the same key at once (never a
// half-written file). 0, or -1 with errno set.
int vtap_record_write(int dirFd, const vtap_tap_record& r);
// Removes the record of that key; 0 also when there was none.
int vtap_record_remove(int dirFd, std::uint64_t netns, int index);
// The records of that network namespace; files that are not records are
// passed over. 0, or -1 with errno set.
int vtap_records_list(int dirFd, std::uint64_t netns, std::vector<vtap_tap_record>& out);

// Parses one record file's bytes into r (key from its file name): whether
// it is one. Lengths checked before every read.
bool vtap_record_parse(const char* fileName, const char* text, std::size_t len, vtap_tap_record& r);

// Whether uid holds a live TAP the tool made for it in this network
// namespace (its record's index and name match a live TAP): 1, 0, or -1
// when it cannot be told (errno set).
int vtap_user_holds_tap(long uid);

// Whether the TAP at index, named name, is one the tool made for uid in
// this network namespace: 1 yes, 0 no, -1 it cannot be told (errno set).
int vtap_tap_made_for(int index, const char* name, long uid);
