// Reading a large rule store: the grouped read (and the list handed to the
// view) against reading the same file and splitting it with the standard
// library.

#include "storedata.h"

#include "app/appcontext.h"
#include "rules/rulemodel.h"
#include "rules/rulestore.h"
#include "rules/vocabulary.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kRules = 100000;

const QString &storePath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("custom_rules.txt"));
        BenchData::writeStore(p, BenchData::ruleTexts(kRules));
        return p;
    }();
    return path;
}

// Baseline: the whole file into a string, split at "\n" into strings.
void BM_Store_Baseline_StdReadSplit(benchmark::State &state)
{
    const std::string path = storePath().toStdString();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1)
            lines.emplace_back(bytes, start, end - start);
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(storePath()).size());
}

void BM_Store_GroupedRead(benchmark::State &state)
{
    for (auto _ : state) {
        CustomRules rules = RuleStore::groupedRead(storePath());
        benchmark::DoNotOptimize(rules.data());
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(storePath()).size());
}

// The list of texts handed to the view: read_rules on a fresh model each time,
// so that every read changes the list.
void BM_Store_ReadRules(benchmark::State &state)
{
    AppContext context(QFileInfo(storePath()).absolutePath());
    const Vocabulary vocabulary = buildVocabulary();
    for (auto _ : state) {
        state.PauseTiming();
        auto model = std::make_unique<RuleModel>(vocabulary.ante_and_terms, vocabulary.cons_and_terms);
        state.ResumeTiming();
        model->read_rules();
        benchmark::DoNotOptimize(model->rulesList().size());
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(storePath()).size());
}

BENCHMARK(BM_Store_Baseline_StdReadSplit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Store_GroupedRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Store_ReadRules)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
