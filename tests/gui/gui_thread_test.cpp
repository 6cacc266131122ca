#include "gui/gui_thread.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gui/tk_test_interp.h"

namespace qfu::test {
namespace {

using GuiThreadTest = TkInterpTest;

TEST_F(GuiThreadTest, SeveralThreadsKeepTheirOrderAndCallsReturnTheirValues) {
  constexpr int kThreads = 4;
  constexpr int kSteps = 300;
  std::vector<std::pair<int, int>> applied;  // GUI thread only
  std::atomic<int> finished{0};
  std::atomic<int> wrong_results{0};
  std::atomic<int> off_gui_thread{0};
  auto gui_id = std::this_thread::get_id();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kSteps; ++i) {
        if (i % 3 == 0) {
          int got = gui->call([&, i] {
            if (std::this_thread::get_id() != gui_id) ++off_gui_thread;
            applied.emplace_back(t, i);
            return i * 7 + t;
          });
          if (got != i * 7 + t) ++wrong_results;
        } else {
          gui->post([&, t, i] {
            if (std::this_thread::get_id() != gui_id) ++off_gui_thread;
            applied.emplace_back(t, i);
          });
        }
      }
      ++finished;
    });
  }
  ASSERT_TRUE(pump_until([&] { return finished == kThreads && applied.size() == kThreads * kSteps; }));
  for (auto& w : workers) w.join();

  EXPECT_EQ(wrong_results, 0);
  EXPECT_EQ(off_gui_thread, 0);
  std::vector<int> next(kThreads, 0);
  for (auto [t, i] : applied) {
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

TEST_F(GuiThreadTest, OnTheGuiThreadBothRunAtOnce) {
  bool posted = false;
  gui->post([&] { posted = true; });
  EXPECT_TRUE(posted);
  // A call made from inside a hand-over (the GUI thread calling itself) does not wait for the loop.
  EXPECT_EQ(gui->call([&] { return gui->call([] { return 42; }) + 1; }), 43);
  EXPECT_TRUE(gui->on_gui_thread());
}

TEST_F(GuiThreadTest, AFailureOnTheGuiThreadIsThrownInTheCaller) {
  std::atomic<bool> done{false};
  std::string caught;
  std::thread worker([&] {
    try {
      gui->call([]() -> int { throw std::runtime_error("broken profile"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(caught, "broken profile");
}

TEST_F(GuiThreadTest, AWorkersCallWaitsUntilTheGuiThreadRunsIt) {
  std::atomic<bool> queued{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    EXPECT_FALSE(gui->on_gui_thread());
    queued = true;
    gui->call([] { return 0; });
    returned = true;
  });
  // Wait without serving events: the GUI thread is busy, so the call cannot complete.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!queued && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(queued.load());
  std::this_thread::yield();
  EXPECT_FALSE(returned.load());
  ASSERT_TRUE(pump_until([&] { return returned.load(); }));
  worker.join();
}

}  // namespace
}  // namespace qfu::test
