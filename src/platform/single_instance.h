// One app per data folder. The first app to start on a folder holds an exclusive lock on
// "app.lock" in it (the kernel drops the lock when the process dies, however it ends) and listens
// on a local socket named after the folder; a later start finds the lock held, asks the holder
// over that socket to bring its window forward, and ends. The command line takes no part.
//
// Thread rule: claim() and handOver() on any one thread; the owner's socket is read on the main
// thread by the app through acceptRequest().
#pragma once

#include <filesystem>
#include <string>

#include "platform/unique_fd.h"

namespace velta {

class SingleInstance {
 public:
  enum class Claim {
    owner,      // this process holds the folder; listenFd() takes hand-over requests
    taken,      // another live process holds it
    unguarded,  // the folder's file system has no locks: nothing stops a second app
  };

  // Tries to become the folder's app, without waiting. Throws FileError when the lock file
  // cannot be opened (a read-only or missing folder).
  static SingleInstance claim(const std::filesystem::path& dataFolder);

  // Asks the folder's app to bring its window forward; true once it said it did. Waits at most
  // `seconds` for the answer.
  static bool handOver(const std::filesystem::path& dataFolder, int seconds = 5);

  Claim state() const { return state_; }
  // Why the guard is off (unguarded only).
  const std::string& reason() const { return reason_; }
  // The listening socket (owner only; -1 otherwise, or when it could not be made).
  int listenFd() const { return listen_.get(); }

  // Takes one waiting request from listenFd() and answers it: true when it came from this
  // user and asked for the window. Waits at most a second for a connected peer's request.
  bool acceptRequest() const;

 private:
  Claim state_ = Claim::unguarded;
  std::string reason_;
  UniqueFd lock_;
  UniqueFd listen_;
};

}  // namespace velta
