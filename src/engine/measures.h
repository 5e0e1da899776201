#pragma once

// The crisp value of every antecedent the rules may name, as the engine
// measures it at a step. The names are those of the rule vocabulary; where an
// antecedent appears under several consequents (Intensity, Complexity and the
// two density antecedents) it is one and the same measurement.

#include <array>
#include <optional>
#include <string_view>

namespace Fuzzy {

enum class Antecedent {
    Time_Since_Note,       // beats since the last note-on (Long: from some ten beats on, after the song has ended)
    Avg_Velocity,          // mean note-on velocity over the last bar (in a break: the last two), 0..1
    Sudden_Shift,          // mean velocity over the last beat minus over two bars, -1..1
    Time_Since_Shift_Up,   // beats since Sudden_Shift last went Up
    Time_Since_Shift_Down, // beats since Sudden_Shift last went Down
    Full_Avg_Density,      // note-ons a beat over two bars, a quarter of it (4 a beat is 1)
    Low_Avg_Density,       // the same, notes below middle C
    High_Avg_Density,      // the same, notes from middle C up
    Pedal,                 // sustain pedal down: 1, up: 0
    Intensity,             // the crisp result of stage 1
    Mode,                  // 1 while the music goes on: a key held, or a note-on or release less than two
                           // bars ago (a shorter rest is a break); 0 after two bars of silence, the end
    History_Mode,          // Mode at the last bar line: 0 once a bar line passed after the end
    History_Pattern,       // the previous bar's pattern, as its position among the Pattern terms
    Complexity,            // the crisp result of stage 2
    Bar,                   // position in the 32-bar form, 0..31
    Change_Intensity,      // Intensity now minus four bars ago
    Change_Intensity_Short,// Intensity now minus one bar ago
    History_Mute_Snare,    // the previous bar's snare mute, 1 or 0
    History_Mute_Kick,     // the previous bar's kick mute, 1 or 0
    Time_Since_Pedal,      // beats since the pedal last went down
    Time_Since_KS_Muted,   // bars since kick and snare were last muted together
    Time_Since_Kick_Muted, // bars since the kick mute last began
    Time_In_Bar,           // position within the bar, 0..1
    Hype,                  // velocity and density rising together over the last two bars, 0..1
    Count
};

constexpr int AntecedentCount = static_cast<int>(Antecedent::Count);

constexpr std::array<std::string_view, AntecedentCount> AntecedentNames = {
    "Time_Since_Note",     "Avg_Velocity",          "Sudden_Shift",       "Time_Since_Shift_Up",
    "Time_Since_Shift_Down", "Full_Avg_Density",    "Low_Avg_Density",    "High_Avg_Density",
    "Pedal",               "Intensity",             "Mode",               "History_Mode",
    "History_Pattern",     "Complexity",            "Bar",                "Change_Intensity",
    "Change_Intensity_Short", "History_Mute_Snare", "History_Mute_Kick",  "Time_Since_Pedal",
    "Time_Since_KS_Muted", "Time_Since_Kick_Muted", "Time_In_Bar",        "Hype",
};

inline std::optional<Antecedent> antecedentNamed(std::string_view name)
{
    for (int i = 0; i < AntecedentCount; ++i) {
        if (AntecedentNames[static_cast<std::size_t>(i)] == name)
            return static_cast<Antecedent>(i);
    }
    return std::nullopt;
}

struct Measures {
    std::array<double, AntecedentCount> values{};

    double &operator[](Antecedent a) { return values[static_cast<std::size_t>(a)]; }
    double operator[](Antecedent a) const { return values[static_cast<std::size_t>(a)]; }
};

// The consequents, in the order of the vocabulary.
enum class Consequent { Intensity, Complexity, Pattern, Mute_Kick, Mute_Snare, Count };
constexpr int ConsequentCount = static_cast<int>(Consequent::Count);
constexpr std::array<std::string_view, ConsequentCount> ConsequentNames = {"Intensity", "Complexity", "Pattern",
                                                                             "Mute_Kick", "Mute_Snare"};

inline std::optional<Consequent> consequentNamed(std::string_view name)
{
    for (int i = 0; i < ConsequentCount; ++i) {
        if (ConsequentNames[static_cast<std::size_t>(i)] == name)
            return static_cast<Consequent>(i);
    }
    return std::nullopt;
}

// Positions among the terms of Pattern and of the mutes, as the vocabulary
// lists them.
namespace PatternTerm {
constexpr int IntroToChorus1 = 0;
constexpr int FillToChorus1 = 1; // to 7: FillToChorus1 + 6
constexpr int Chorus1 = 8;
constexpr int Fill1 = 9;
constexpr int Outro = 10;
constexpr int None = 11;
constexpr int Fill4 = 12;
constexpr int Fill3 = 13;
constexpr int Count = 14;
} // namespace PatternTerm

// "True" (muted), "False" (playing), "No-Change".
namespace MuteTerm {
constexpr int Muted = 0;
constexpr int Playing = 1;
constexpr int NoChange = 2;
} // namespace MuteTerm

} // namespace Fuzzy
