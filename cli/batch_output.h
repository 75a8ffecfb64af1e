// How a batch puts each output in place: its bytes go to an unnamed file in the
// output's folder (O_TMPFILE), which is synced and then linked to its name, so a
// partial output never has a name and no temporary file outlives its process.
// Without --overwrite the name is taken only when nothing has it at that moment
// (linkat fails on any name that exists), so of two batches writing one name the
// second fails "exists". A name that is a symbolic link is never written through.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pages.h"

class BatchOutputs : public OutputPlace {
 public:
  // `outDir`: the folders from an output's up to it are synced after a link.
  BatchOutputs(std::string outDir, bool sync) : outDir_(std::move(outDir)), sync_(sync) {}
  ~BatchOutputs() override { SyncFolders(); }
  BatchOutputs(const BatchOutputs&) = delete;
  BatchOutputs& operator=(const BatchOutputs&) = delete;

  int Open(const OutputRequest& output, std::vector<std::string>* messages) override;
  bool Commit(int fd, const OutputRequest& output, const std::string& path,
              std::vector<std::string>* messages) override;
  void Discard(int fd) override;
  void Remove(const std::string& path) override;

  // An output failed because the file system of its folder is full or read-only:
  // the batch starts no more imports.
  bool outOfRoom() const { return outOfRoom_; }
  // An output was refused its name since the last call (it exists, or is a link or a
  // folder): a failure of the input, not one worth a retry.
  bool TakeRefused() { return std::exchange(refused_, false); }
  // Syncs the folders that outputs were linked into since the last time.
  void SyncFolders();

 private:
  bool Failed(const std::string& path, const std::string& what, int error,
              std::vector<std::string>* messages);
  void Release(int fd);  // closes it, and removes its temporary name
  bool Link(int fd, const std::string& named, const std::string& path, bool replace, int* error);

  std::string outDir_;
  bool sync_;
  bool outOfRoom_ = false;
  bool refused_ = false;
  std::vector<std::pair<int, std::string>> named_;  // descriptors of named temporaries
  std::set<std::string> folders_;                   // linked into, not yet synced
  size_t linked_ = 0;                               // since the folders were synced
};

// Removes the temporary files in `folder` that writers of ours left when they were
// killed: named as ours, made on this host by a process that is gone or a zombie,
// and locked by no one.
void RemoveDeadTemporaries(const std::string& folder);
