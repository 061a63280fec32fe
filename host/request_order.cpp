/*
 * Gives each request an increasing ticket when it arrives and releases tickets as their bodies are
 * read. Unordered tickets are released at once. Ordered tickets wait in a queue until every
 * ordered ticket that arrived before them has also been read.
 */
#include "host/request_order.h"

#include <algorithm>
#include <array>

namespace quorvel {

bool keeps_arrival_order(std::string_view command) {
  static constexpr std::array<std::string_view, 11> kOrdered{
      "read_annot",         "write_annot",         "read_clip",        "write_clip",
      "delete_clip",        "read_global_groups",  "write_global_groups", "write_file",
      "get_provider_key",   "set_provider_key",    "clear_provider_key",
  };
  return std::find(kOrdered.begin(), kOrdered.end(), command) != kOrdered.end();
}

RequestOrder::Ticket RequestOrder::arrive(std::string_view command) {
  const Ticket t = next_++;
  if (keeps_arrival_order(command)) ordered_.push_back({t, false});
  else unordered_.push_back(t);
  return t;
}

std::vector<RequestOrder::Ticket> RequestOrder::read(Ticket ticket) {
  std::vector<Ticket> out;
  if (auto it = std::find(unordered_.begin(), unordered_.end(), ticket); it != unordered_.end()) {
    unordered_.erase(it);
    out.push_back(ticket);
    return out;
  }
  auto it = std::find_if(ordered_.begin(), ordered_.end(), [ticket](const Entry& e) { return e.ticket == ticket; });
  if (it == ordered_.end() || it->read) return out;
  it->read = true;
  // Example: write_annot gets ticket 1 and read_annot gets ticket 2. Reading 2 marks it but
  // returns nothing, because 1 is still unread at the front; reading 1 then returns 1 and 2.
  while (!ordered_.empty() && ordered_.front().read) {
    out.push_back(ordered_.front().ticket);
    ordered_.pop_front();
  }
  return out;
}

}  // namespace quorvel
