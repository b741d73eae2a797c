// One app per data folder. The first app to start on a folder holds an exclusive lock on
// "app.lock" in it (the kernel drops the lock when the process dies, however it ends) and listens
// on a local socket named after the folder; a later start finds the lock held, asks the holder
// over that socket to bring its window forward, and ends. Any local user can take a socket's
// name first, so both ends believe only a peer of their own user id. The command line takes no
// part.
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

  enum class HandOver {
    raised,      // the folder's app said it brought its window forward
    noListener,  // nothing listens on the folder's socket (the app may be starting or ending)
    foreign,     // a process of another user holds the socket's name: its word counts for nothing
    noAnswer,    // the listener did not answer in time
  };
  // Asks the folder's app to bring its window forward, believing only a listener of this user.
  // Waits at most `seconds` for each of sending and answering.
  static HandOver handOver(const std::filesystem::path& dataFolder, int seconds = 2);

  // The abstract socket name (without its leading NUL) the folder's app listens on.
  static std::string socketName(const std::filesystem::path& dataFolder);

  Claim state() const { return state_; }
  // Why the guard is off (unguarded only).
  const std::string& reason() const { return reason_; }
  // The listening socket (owner only; -1 otherwise, or when it could not be made).
  int listenFd() const { return listen_.get(); }
  // Why an owner has no listening socket (say, another process holds its name); empty otherwise.
  const std::string& listenProblem() const { return listenProblem_; }

  // Closes the listening socket, keeping the lock: an app that has begun to end brings no window
  // forward, and a later start finds no listener and waits for the lock to go.
  void stopListening() { listen_.reset(); }

  // Takes one waiting request from listenFd() and answers it: true when it came from this
  // user and asked for the window. Waits at most a second for a connected peer's request.
  bool acceptRequest() const;

 private:
  Claim state_ = Claim::unguarded;
  std::string reason_;
  std::string listenProblem_;
  UniqueFd lock_;
  UniqueFd listen_;
};

}  // namespace velta
