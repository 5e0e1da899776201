// The remote side: the JSON text of a large custom rules mapping against
// nlohmann-json's dump of the same data, and a remote live start through the
// control surface against the same POST made with cpp-httplib's client.

#include "storedata.h"

#include "control/api.h"
#include "control/rulesjson.h"
#include "rules/rulestore.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>


#include <chrono>
#include <thread>

namespace {

const CustomRules &largeMapping()
{
    static const CustomRules rules = RuleStore::group(BenchData::ruleTexts(100000));
    return rules;
}

void BM_Json_Baseline_NlohmannDump(benchmark::State &state)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const RuleGroup &group : largeMapping()) {
        nlohmann::ordered_json texts = nlohmann::ordered_json::array();
        for (const QString &text : group.rules)
            texts.push_back(text.toStdString());
        object[group.consequent.toStdString()] = std::move(texts);
    }
    for (auto _ : state) {
        std::string text = object.dump(-1, ' ', true);
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_Json_RulesJson(benchmark::State &state)
{
    const CustomRules &rules = largeMapping();
    for (auto _ : state) {
        QByteArray text = RulesJson::jsonText(rules);
        benchmark::DoNotOptimize(text.data());
    }
}

// A loopback server that answers every start at once.
class Server {
public:
    Server()
    {
        m_server.Post("/start", [](const httplib::Request &, httplib::Response &res) { res.set_content("ok", "text/plain"); });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server()
    {
        m_server.stop();
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

void BM_Remote_Baseline_HttplibPost(benchmark::State &state)
{
    Server server;
    const std::string body = "mode=live&play_instrument=no&style=NuJazz";
    for (auto _ : state) {
        httplib::Client client("127.0.0.1", server.port());
        auto result = client.Post("/start", body, "application/x-www-form-urlencoded");
        if (!result)
            state.SkipWithError("the baseline POST failed");
    }
}

void BM_Remote_LivePlay(benchmark::State &state)
{
    Server server;
    Api api;
    api.setPlayType({"live", "playback"});
    api.setLocation({"local", "remote"});
    api.setPlayInstrument({"yes", "no"});
    api.setStyle({"NuJazz", "JazzBossa", "BrushesSwing", "BossaBrushes"});
    api.setPlayTypeSelection(0);
    api.setLocationSelection(1);
    api.setPlayInstrumentSelection(1);
    api.setStyleSelection(0);
    api.setIpText(QStringLiteral("127.0.0.1:%1").arg(server.port()));
    for (auto _ : state)
        api.play();
}

BENCHMARK(BM_Json_Baseline_NlohmannDump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Json_RulesJson)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Remote_Baseline_HttplibPost)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Remote_LivePlay)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
