#pragma once
// Whose each TAP is, as the TAP tool made it: a record per TAP name in a
// directory of root's (kVtapRecordDir, on the machine's /run, so gone with
// a reboot as the TAPs are), naming the network namespace, the interface
// name, the user it is made for and, once the TAP exists, its interface
// index. The kernel's owner and group fields cannot tell it: the holder of a
// TAP's descriptor changes them without privilege.
//
// A record is an empty file whose name says all of it (nothing is ever
// written into one, so no limit of the caller's cuts one short): anyone may
// list the directory, only root may open a record. The tool writes the
// record of a TAP before the TAP exists, while it holds the directory's lock
// (vtap_records_lock), and holds the record open and locked until it ends:
// from then on the name is taken and the TAP counts for its user. A record
// with no TAP behind it counts while a run holds it (the run making the TAP,
// or the DHCP helper on it, vtap_tap_hold) and is removed once none does
// (vtap_record_drop_unless_held), so a run ended by any signal leaves
// nothing for good. Plain C++ over the C library, like vtap_netif.h.
#include <net/if.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kVtapRecordDir = "/run/qubrix-tap";

struct vtap_tap_record {
    std::uint64_t netns = 0;   // the network namespace's cookie
    char name[IFNAMSIZ] = {};  // the interface name
    long uid = -1;             // the user the TAP is made for
    int index = 0;             // its interface index; 0 while it is being made
};

// This process's network namespace (its cookie, unique while the machine
// runs): 0, or -1 with errno set.
int vtap_netns_id(std::uint64_t* out);

// Opens the record directory (a real directory of root's that nobody else
// may change, never a link); with make it is made first when absent (root's,
// 0755). The descriptor, or -1 with errno set.
int vtap_records_open(bool make);

// Takes the directory's lock, which every run of the tool that decides from
// the machine's state and changes it holds over both; a run that holds it
// longer than waitMs (one stopped by its caller) makes this give up with
// errno ETIMEDOUT. The lock's descriptor, or -1 with errno set. The lock's
// file is there only while a run holds it (or until the next run, after one
// was killed holding it).
int vtap_records_lock(int dirFd, int waitMs);
// Gives the lock up (its file goes with it).
void vtap_records_unlock(int dirFd, int lockFd);

// The file name of a record: "NETNS-NAME-UID", and "-INDEX" once the TAP
// exists (NETNS 16 lower-case hexadecimal digits).
std::string vtap_record_file_name(const vtap_tap_record& r);
// Parses a record's file name into r: whether it is one. Lengths checked
// before every read.
bool vtap_record_parse(const char* fileName, vtap_tap_record& r);

// Makes the record of a TAP about to be made (r.index 0), held by this
// process: the descriptor that holds it, or -1 with errno set (EEXIST when
// there is one). Hold the directory's lock while calling it.
int vtap_record_reserve(int dirFd, const vtap_tap_record& r);
// Turns the held record of a TAP being made into that of the TAP at index
// (under the directory's lock): 0, or -1 with errno set.
int vtap_record_made(int dirFd, const vtap_tap_record& pending, int index);
// Removes the record; 0 also when there was none.
int vtap_record_remove(int dirFd, const vtap_tap_record& r);
// Removes the record unless a run holds it: 1 removed (or gone), 0 held, -1
// with errno set. Under the directory's lock.
int vtap_record_drop_unless_held(int dirFd, const vtap_tap_record& r);
// The records of that network namespace. 0, or -1 with errno set.
int vtap_records_list(int dirFd, std::uint64_t netns, std::vector<vtap_tap_record>& out);
// Removes what no run makes any more: the temporaries of earlier versions
// (".KEY.new", any namespace) and the files of this namespace that are no
// record. Under the directory's lock; the number removed, or -1.
int vtap_records_sweep(int dirFd, std::uint64_t netns);

// Whether uid holds a live TAP the tool made for it in this network
// namespace (its record's index and name match a live TAP): 1, 0, or -1
// when it cannot be told (errno set).
int vtap_user_holds_tap(long uid);

// Whether the TAP at index, named name, is one the tool made for uid in
// this network namespace: 1 yes, 0 no, -1 it cannot be told (errno set).
int vtap_tap_made_for(int index, const char* name, long uid);

// Whether a record in this network namespace names the interface name (a
// TAP made or being made, or one whose name a run still holds): 1, 0, or -1
// with errno set.
int vtap_name_recorded(const char* name);

// The TAP named name is one the tool made for uid in this network
// namespace, and its record stays, with the name taken, while the returned
// descriptor (or a copy, in a child) is open. The descriptor, or -1 with
// errno ENOENT when it is no such TAP (or another error).
int vtap_tap_hold(const char* name, long uid);
