/*
 * Checks RequestOrder with listed cases, with unknown and repeated tickets, and with random
 * interleavings tested against what the header promises. Handed-on tickets are turned back into
 * arrival indexes, so each expectation reads as a list of positions.
 */
#include "host/request_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// One case: requests arrive in the order listed; their bodies finish reading
// in the order `read` gives (indexes into `commands`); `want` is the order in
// which they are handed on.
struct OrderCase {
  const char* what;
  std::vector<std::string> commands;
  std::vector<int> read;
  std::vector<int> want;
};

TEST(RequestOrder, HandsOnSidecarAndClipCommandsInArrivalOrder) {
  // In the second case, read_pdf (index 1) goes on at once, read_annot (2) waits behind the unread
  // write, and reading the write (0) releases 0 and then 2, giving 1, 0, 2.
  const OrderCase cases[] = {
      {"a read after a large write waits for the write's body",
       {"write_annot", "read_annot"}, {1, 0}, {0, 1}},
      {"a read after a write, with a document read in between",
       {"write_annot", "read_pdf", "read_annot"}, {1, 2, 0}, {1, 0, 2}},
      {"clip reads and deletions keep their places behind writes",
       {"write_clip", "read_clip", "delete_clip", "read_clip"}, {3, 2, 1, 0}, {0, 1, 2, 3}},
      {"two writes in a row keep their order",
       {"write_annot", "write_annot"}, {1, 0}, {0, 1}},
      {"the global groups and the key store keep order too",
       {"write_global_groups", "read_global_groups", "set_provider_key", "get_provider_key"}, {3, 1, 2, 0},
       {0, 1, 2, 3}},
      {"commands that do not touch stored files go on at once",
       {"write_annot", "read_pdf", "list_documents", "plugin:dialog|open"}, {3, 2, 1, 0}, {3, 2, 1, 0}},
      {"a read that is ready first still goes after the write before it",
       {"read_annot", "write_annot", "read_annot"}, {2, 0, 1}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RequestOrder order;
    std::vector<RequestOrder::Ticket> tickets;
    for (const auto& name : c.commands) tickets.push_back(order.arrive(name));
    std::vector<int> got;
    for (int i : c.read) {
      for (RequestOrder::Ticket t : order.read(tickets[static_cast<std::size_t>(i)]))
        got.push_back(static_cast<int>(std::find(tickets.begin(), tickets.end(), t) - tickets.begin()));
    }
    EXPECT_EQ(got, c.want);
    // No ordered ticket may still be queued once every body is read.
    EXPECT_EQ(order.waiting(), 0u);
  }
}

TEST(RequestOrder, UnknownAndRepeatedTicketsHandOnNothing) {
  RequestOrder order;
  const auto a = order.arrive("write_annot");
  const auto b = order.arrive("read_pdf");
  // Only tickets 1 and 2 were issued, so 999 must return nothing rather than fail.
  EXPECT_TRUE(order.read(999).empty());
  // read_pdf is unordered, so it comes back alone even though the write that arrived before it is
  // unread.
  EXPECT_EQ(order.read(b), std::vector<RequestOrder::Ticket>{b});
  EXPECT_TRUE(order.read(b).empty());
  EXPECT_EQ(order.read(a), std::vector<RequestOrder::Ticket>{a});
  EXPECT_TRUE(order.read(a).empty());
}

// Random arrivals and body reads, interleaved, bodies finishing in any order
// (a refused body counts as read): every request is handed on exactly once,
// only after its own body is read, and the ordered ones in arrival order.
TEST(RequestOrder, RandomSequencesNeverLoseReorderOrRepeatARequest) {
  const std::vector<std::string> names = {"write_annot", "read_annot", "write_clip", "read_clip",  "delete_clip",
                                          "read_pdf",    "check_paths", "write_file", "list_pdfs", "get_provider_key"};
  // A fixed seed makes all 2000 runs the same each time, so a failure can be repeated.
  std::mt19937 rng(4801);
  for (int run = 0; run < 2000; ++run) {
    RequestOrder order;
    std::vector<RequestOrder::Ticket> unread;
    std::map<RequestOrder::Ticket, bool> ordered_of, was_read;
    std::vector<RequestOrder::Ticket> arrival, handed;
    const int steps = 1 + static_cast<int>(rng() % 40);
    // Arrivals stop after `steps`, but the loop goes on until every outstanding body has been
    // read.
    for (int s = 0; s < steps || !unread.empty(); ++s) {
      // When nothing is outstanding an arrival is forced, because the pick below needs an unread
      // ticket.
      if (s < steps && (unread.empty() || rng() % 2 == 0)) {
        const std::string& name = names[rng() % names.size()];
        const auto t = order.arrive(name);
        ordered_of[t] = keeps_arrival_order(name);
        arrival.push_back(t);
        unread.push_back(t);
        continue;
      }
      const std::size_t pick = rng() % unread.size();
      const auto t = unread[pick];
      unread.erase(unread.begin() + static_cast<std::ptrdiff_t>(pick));
      was_read[t] = true;
      for (auto h : order.read(t)) {
        ASSERT_TRUE(was_read[h]) << "handed on before its body was read";
        handed.push_back(h);
      }
      // About one read in eight is repeated, to check that a second read hands on nothing.
      if (rng() % 8 == 0) {
        ASSERT_TRUE(order.read(t).empty()) << "a repeated read handed something on";
      }
    }
    ASSERT_EQ(order.waiting(), 0u);
    // Sorting puts duplicates next to each other. Equal sizes and no duplicates together mean each
    // arrived ticket was handed on exactly once.
    std::vector<RequestOrder::Ticket> sorted = handed;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted.size(), arrival.size()) << "a request was lost or handed on twice";
    ASSERT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
    std::vector<RequestOrder::Ticket> ordered_handed, ordered_arrived;
    for (auto t : handed) {
      if (ordered_of[t]) ordered_handed.push_back(t);
    }
    for (auto t : arrival) {
      if (ordered_of[t]) ordered_arrived.push_back(t);
    }
    // Only the ordered tickets must keep arrival order; unordered ones may come in any place.
    ASSERT_EQ(ordered_handed, ordered_arrived) << "run " << run;
  }
}

}  // namespace
}  // namespace quorvel
