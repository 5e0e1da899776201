// The hand-over of step records from the engine thread to the window, under
// ThreadSanitizer in its own build: a writer publishing about a thousand
// records a second and a reader polling at random intervals. The reader must
// never see a torn record (every field of one record carries the same
// number), never go back in time, and the writer must go on publishing while
// the reader holds on to a record. Plain C++; non-zero on any failure, and
// ThreadSanitizer's own exit status reports a race.

#include "engine/livefeed.h"
#include "plaincheck.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

using namespace Fuzzy;
using PlainCheck::check;

namespace {

// A record whose every field says `n`.
StepRecord recordOf(long long n)
{
    StepRecord step;
    step.seconds = static_cast<double>(n);
    step.bar = n;
    step.beat = static_cast<int>(n % 4);
    step.step = static_cast<int>(n % 16);
    for (double &value : step.measures.values)
        value = static_cast<double>(n);
    step.decisions.intensity = static_cast<double>(n);
    step.decisions.complexity = static_cast<double>(n);
    step.decisions.pattern = static_cast<int>(n % 14);
    for (FiredRule &rule : step.strongest)
        rule = {static_cast<int>(n % 1000), static_cast<double>(n)};
    step.strongestCount = StepRecord::StrongestKept;
    return step;
}

bool whole(const LiveFeed::Snapshot &snapshot)
{
    const long long n = snapshot.step.bar;
    const StepRecord expected = recordOf(n);
    bool same = snapshot.step.seconds == expected.seconds && snapshot.step.beat == expected.beat
        && snapshot.step.step == expected.step && snapshot.step.decisions.intensity == expected.decisions.intensity
        && snapshot.step.decisions.complexity == expected.decisions.complexity
        && snapshot.step.decisions.pattern == expected.decisions.pattern
        && snapshot.step.strongestCount == expected.strongestCount;
    for (std::size_t i = 0; i < expected.measures.values.size(); ++i)
        same = same && snapshot.step.measures.values[i] == expected.measures.values[i];
    for (std::size_t i = 0; i < expected.strongest.size(); ++i)
        same = same && snapshot.step.strongest[i].rule == expected.strongest[i].rule
            && snapshot.step.strongest[i].strength == expected.strongest[i].strength;
    // The sequence the feed numbers records with follows the writer's count.
    return same && snapshot.sequence == n;
}

} // namespace

int main()
{
    constexpr long long Records = 3000;
    LiveFeed feed;
    std::atomic<long long> written{0};
    long long writtenWhileHeld = 0;

    std::thread writer([&] {
        feed.setRules({{"Mode['Play'] ,Pattern['Chorus-1']", true, Consequent::Pattern}});
        feed.setRunning(true);
        for (long long n = 1; n <= Records; ++n) {
            feed.publish(recordOf(n));
            written.store(n, std::memory_order_release);
            std::this_thread::sleep_for(std::chrono::microseconds(1000));
        }
        feed.setRunning(false);
    });

    std::mt19937 random(11);
    std::uniform_int_distribution<int> pause(0, 3000);
    long long lastSeen = 0;
    long long seen = 0;
    bool held = false;
    LiveFeed::Snapshot snapshot;
    while (written.load(std::memory_order_acquire) < Records) {
        if (feed.latest(snapshot)) {
            ++seen;
            check(whole(snapshot), "a torn record at " + std::to_string(snapshot.step.bar));
            check(snapshot.sequence > lastSeen, "a record older than one seen before");
            lastSeen = snapshot.sequence;
            check(feed.rules() && feed.rules()->size() == 1, "the rules are not there with the first record");
        }
        if (!held && written.load(std::memory_order_acquire) > Records / 2) {
            // Hold on to the record taken last for a while: the writer must
            // go on. The count is the reader's own, from the moment it starts
            // holding; the deadline only keeps a stalled writer from hanging
            // the test.
            held = true;
            const long long before = written.load(std::memory_order_acquire);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (written.load(std::memory_order_acquire) < before + 50
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            writtenWhileHeld = written.load(std::memory_order_acquire) - before;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    }
    writer.join();
    check(feed.latest(snapshot) || lastSeen == Records, "the last record was never handed over");
    if (snapshot.sequence > lastSeen)
        lastSeen = snapshot.sequence;
    check(lastSeen == Records, "the newest record is not the last one written");
    check(seen > 100, "the reader took only " + std::to_string(seen) + " records");
    check(writtenWhileHeld >= 50, "the writer waited while the reader held a record");
    check(!feed.running(), "the feed still says running");
    std::printf("%lld records written, %lld taken, %d failures\n", Records, seen, PlainCheck::failures());
    return PlainCheck::exitCode();
}
