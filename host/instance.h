// One running app per user data folder. The first launch holds a lock in the
// app's data folder and listens on a local socket beside it; a later launch
// with the same data folder hands its request to that socket and ends, and the
// running app brings its window to the front. Launches with different data
// folders (other users, or other HOMEs) never meet.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "host/result.h"

namespace quorvel {

class InstanceClaim {
 public:
  enum class Role {
    Primary,  // this process is the app for the data folder
    Handed,   // the running app took the request; this process ends
  };

  // Takes the lock of `data_dir` (created when missing), or hands the request
  // to the app holding it. While the holder is still starting or is just
  // quitting, tries again until `patience` has passed; then fails.
  static Result<InstanceClaim> claim(const std::filesystem::path& data_dir,
                                     std::chrono::milliseconds patience = std::chrono::seconds(10));

  InstanceClaim(InstanceClaim&& other) noexcept;
  InstanceClaim& operator=(InstanceClaim&&) = delete;
  InstanceClaim(const InstanceClaim&) = delete;
  ~InstanceClaim();

  Role role() const { return role_; }

  // Primary only: answers each later launch on a thread of its own and calls
  // `on_request` there (the caller moves the work to its main thread). False
  // from it (the app is quitting) sends the launch back to wait for the lock.
  void serve(std::function<bool()> on_request);

  // Stops answering later launches but keeps the lock: a launch meanwhile
  // waits for the lock (while this app stops what it started).
  void stop_answering();

  // Stops answering and gives up the lock, so a new launch starts at once.
  void release();

  // The socket a later launch reaches the primary on, beside the lock in the
  // data folder, however deep the folder is (an address too long for a
  // socket reaches it through the process's handle on the folder). The
  // listener must be of this user: a socket of anyone else is never answered.
  static std::filesystem::path socket_path(const std::filesystem::path& data_dir);

 private:
  InstanceClaim() = default;

  Role role_ = Role::Handed;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // written to stop the serving thread
  std::filesystem::path socket_;
  std::thread server_;
};

}  // namespace quorvel
