#pragma once

// What the control surface hands to an accompaniment engine, and the small
// interface every engine offers. Plain C++ only: the engine runs on a standard
// thread and is built and tested without Qt (also under ThreadSanitizer).

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Fuzzy {

class LiveFeed;

// The stop flag mapping: one key, "stop", holding an atomic boolean. The
// control surface creates it once and shares it with every engine it starts;
// the GUI thread writes it, engines read it. No lock: the value is atomic and
// the key set never changes after construction.
using StopFlags = std::map<std::string, std::atomic<bool>>;
std::shared_ptr<StopFlags> makeStopFlags();

// Custom rules mapping: consequent name to its rule texts, keys in order of
// first appearance in the rule store.
using RuleGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The engine's named arguments. Optional fields are present only where the
// mode or the instrument option calls for them.
struct EngineArgs {
    std::string mode;                            // "live" or "playback"
    std::optional<std::string> in_port;          // live only
    std::string out_port;
    std::optional<std::string> file;             // playback only
    std::shared_ptr<StopFlags> flags;
    std::optional<RuleGroups> custom_rules;      // none when custom rules are off
    std::optional<std::string> instrument_port;  // only with the instrument option
    std::optional<std::string> play_instrument;  // "yes" with the instrument option
    // The style to play: "NuJazz", "JazzBossa", "BrushesSwing" or
    // "BossaBrushes".
    std::string style = "NuJazz";
    // Live: the tempo the drums start at (beats a minute, 40 to 240), and
    // whether they follow the player's tempo from there.
    double tempo = 120.0;
    bool follow = true;
    // Where the engine shows what it measures and decides, step by step; none
    // when nobody watches.
    std::shared_ptr<LiveFeed> live;
};

// An accompaniment engine: constructed with its arguments on the
// accompaniment thread, then run() until the stop flag is set (or, in
// playback, the file has ended).
class Engine {
public:
    virtual ~Engine() = default;
    virtual void run() = 0;
};

} // namespace Fuzzy
