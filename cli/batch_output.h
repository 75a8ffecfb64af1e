// How a batch puts each output in place: its bytes go to an unnamed file in the
// output's folder (O_TMPFILE), which is synced and then linked to its name, so a
// partial output never has a name and no temporary file outlives its process.
// Without --overwrite the name is taken only when nothing has it at that moment
// (linkat fails on any name that exists), so of two batches writing one name the
// second fails "exists". A name that is a symbolic link is never written through.
//
// Syncing costs a flush of the disk's cache, so a worker names its finished outputs
// in groups, in a thread of its own while it goes on importing: one sync of the
// file system for the group, then a link for each; the names are committed by the
// next group's sync, and by SyncFileSystem at the end of the batch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pages.h"

// An output that could not be given its name, by the job it belongs to.
struct NamingFailure {
  std::string path;
  std::string message;
  bool refused;    // it exists, or is a link or a folder: a failure of the input
  bool outOfRoom;  // its file system is full or read-only
};
using NamingFailures = std::multimap<uint32_t, NamingFailure>;

class BatchOutputs : public OutputPlace {
 public:
  // An output written, to be named.
  struct Held {
    int fd;
    std::string named;  // the temporary's name, where the file has one
    std::string path;
    bool replace;
    uint32_t job;
    std::string removes;  // a file of ours to remove once it is named
  };

  explicit BatchOutputs(bool sync) : sync_(sync) {}
  ~BatchOutputs() override;
  BatchOutputs(const BatchOutputs&) = delete;
  BatchOutputs& operator=(const BatchOutputs&) = delete;

  // The job whose outputs come next.
  void BeginJob(uint32_t job) { job_ = job; }
  int Open(const OutputRequest& output, std::vector<std::string>* messages) override;
  // Holds the output to be named later (true).
  bool Commit(int fd, const OutputRequest& output, const std::string& path,
              std::vector<std::string>* messages) override;
  void Discard(int fd) override;
  // After the output held last is named, when it is.
  void Remove(const std::string& path) override;

  // The outputs held since the last call, and the failures of those already named
  // (a DCX file's many pages are named in groups as they come, so that the held
  // descriptors stay few).
  std::vector<Held> TakeHeld(NamingFailures* named);
  // Syncs and names outputs; from any thread, one call at a time.
  NamingFailures Name(std::vector<Held> held);
  // An output failed because the file system of its folder is full or read-only:
  // the batch starts no more imports.
  bool outOfRoom() const { return outOfRoom_; }
  bool syncing() const { return sync_; }

 private:
  void Fail(const Held& held, const std::string& what, int error, NamingFailures* failures);
  void Release(const Held& held);  // closes it, and removes its temporary name
  std::string TakeNamed(int fd);   // the temporary name of an open output, if any
  bool Link(const Held& held, int* error);

  bool sync_;
  std::atomic<bool> outOfRoom_ = false;
  uint32_t job_ = 0;
  std::vector<Held> held_;
  NamingFailures early_;
  std::vector<std::pair<int, std::string>> named_;  // open named temporaries, not yet held
  std::mutex naming_;
};

// Syncs the file system that `folder` is on: its files and names.
void SyncNames(const std::string& folder);

// Removes the temporary files in `folder` that writers of ours left when they were
// killed: named as ours, made on this host by a process that is gone or a zombie,
// and locked by no one.
void RemoveDeadTemporaries(const std::string& folder);
