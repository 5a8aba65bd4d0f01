// The per-user title registry behind the single-instance check: a held title is found by
// others, released titles are free again, and of many claimants exactly one wins.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <thread>
#include <vector>

#include "app/ApplicationTitle.h"

namespace pelorin {
namespace {

std::string Scope(const char* name) { return std::string(name) + "-" + std::to_string(getpid()); }

TEST(ApplicationTitle, AHeldTitleIsFoundByOthersAndFreedWhenChanged) {
  TApplicationTitleRegistry first(Scope("held"));
  TApplicationTitleRegistry second(Scope("held"));
  first.SetTitle("Pelorin 1.20");
  EXPECT_TRUE(first.Registered());
  EXPECT_FALSE(first.FindWindow("Pelorin 1.20"));  // its own title
  EXPECT_TRUE(second.FindWindow("Pelorin 1.20"));
  second.SetTitle("Pelorin 1.20");  // taken: the title is set but not registered
  EXPECT_EQ(second.Title(), "Pelorin 1.20");
  EXPECT_FALSE(second.Registered());

  first.SetTitle("OnlyOne4194304");
  EXPECT_FALSE(second.FindWindow("Pelorin 1.20"));  // free again, and now second's
  EXPECT_TRUE(first.FindWindow("Pelorin 1.20"));
}

TEST(ApplicationTitle, ADifferentScopeIsADifferentRegistry) {
  TApplicationTitleRegistry a(Scope("scopeA"));
  TApplicationTitleRegistry b(Scope("scopeB"));
  a.SetTitle("Pelorin 1.20");
  EXPECT_FALSE(b.FindWindow("Pelorin 1.20"));
}

TEST(ApplicationTitle, OfManySimultaneousSearchersExactlyOneFindsTheTitleFree) {
  for (int round = 0; round < 50; ++round) {
    const std::string scope = Scope("race") + "-" + std::to_string(round);
    constexpr int kClaimants = 8;
    std::vector<std::unique_ptr<TApplicationTitleRegistry>> registries;
    for (int i = 0; i < kClaimants; ++i) {
      registries.push_back(std::make_unique<TApplicationTitleRegistry>(scope));
    }
    std::atomic<int> ready{0};
    std::atomic<int> free{0};
    std::vector<std::thread> threads;
    for (auto& registry : registries) {
      threads.emplace_back([&, r = registry.get()] {
        // The start-up sequence: title set, renamed, search, set back.
        r->SetTitle("Pelorin 1.20");
        ++ready;
        while (ready.load() < kClaimants) std::this_thread::yield();
        const std::string t = r->Title();
        r->SetTitle("OnlyOne4194304");
        const bool found = r->FindWindow(t);
        r->SetTitle(t);
        if (!found) ++free;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(free.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace pelorin
