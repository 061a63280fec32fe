// The order in which the ipc: channel hands requests on to the router once
// their bodies are read. Bodies take different times to arrive (a large one is
// read in pieces or from a memory file on another thread), so a small request
// sent after a large one may be read first. Requests of the commands that read
// or change the user's stored files are handed on in the order they arrived,
// whatever the sizes of their bodies: a read of a sidecar sent after a write of
// it sees the written file. The others go on as soon as their bodies are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace quorvel {

// True for the commands that keep arrival order among themselves: sidecars,
// clips, the global groups, saved files and the key store, reads as well as
// writes and deletions.
bool keeps_arrival_order(std::string_view command);

class RequestOrder {
 public:
  using Ticket = std::uint64_t;

  // A request of `command` has arrived; its body is yet to be read.
  Ticket arrive(std::string_view command);

  // The body of `ticket` is read (or refused): the tickets that may be handed
  // on now, in the order to hand them on. A ticket is answered exactly once
  // over all calls; unknown or repeated tickets answer nothing.
  std::vector<Ticket> read(Ticket ticket);

  // Ordered requests that arrived and are not handed on yet.
  std::size_t waiting() const { return ordered_.size(); }

 private:
  struct Entry {
    Ticket ticket;
    bool read;
  };
  Ticket next_ = 1;
  std::deque<Entry> ordered_;        // ordered requests in arrival order
  std::vector<Ticket> unordered_;    // unordered requests whose bodies are being read
};

}  // namespace quorvel
