#include "Lv2JuceRuntime.h"

#include <juce_events/juce_events.h>

#include <future>
#include <mutex>
#include <thread>

namespace
{
std::mutex usersLock;
int users = 0;
std::thread messageThread;
} // namespace

void Lv2JuceRuntime::acquire()
{
    const std::lock_guard<std::mutex> lock (usersLock);
    if (users++ > 0)
        return;

    std::promise<void> started;
    auto ready = started.get_future();

    // JUCE starts and stops on the thread that will be its message thread.
    messageThread = std::thread (
        [&started]
        {
            juce::initialiseJuce_GUI();
            started.set_value();
            juce::MessageManager::getInstance()->runDispatchLoop();
            juce::shutdownJuce_GUI();
        });

    ready.wait();
}

void Lv2JuceRuntime::release()
{
    const std::lock_guard<std::mutex> lock (usersLock);
    if (--users > 0)
        return;

    // The loop is told to stop from inside itself: stopDispatchLoop called from here could still
    // be writing to the message manager when the message thread has already deleted it.
    juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    messageThread.join();
}

void Lv2JuceRuntime::call (const std::function<void()>& work)
{
    juce::MessageManager::getInstance()->callFunctionOnMessageThread (
        [] (void* context) -> void*
        {
            (*static_cast<const std::function<void()>*> (context))();
            return nullptr;
        },
        const_cast<std::function<void()>*> (&work));
}
