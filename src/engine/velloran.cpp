#include "velloran.h"

#include <chrono>
#include <thread>

namespace Fuzzy {

Velloran::Velloran(EngineArgs args)
    : m_args(std::move(args))
{
}

Velloran::~Velloran() = default;

void Velloran::run()
{
    while (!m_args.flags->at("stop").load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace Fuzzy
