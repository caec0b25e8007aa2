#include "Lv2JuceRuntime.h"

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <poll.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
std::mutex usersLock;
int users = 0;
std::thread messageThread;
bool stopping = false; // the message thread's

// A descriptor registered off the message thread while it sleeps: wake it, so that it polls that
// one too. JUCE registers its own (the message queue, the X server's connection) on the message
// thread, which polls them anew after every wake-up anyway.
struct FdWatch final : juce::LinuxEventLoopInternal::Listener
{
    void fdCallbacksChanged() override
    {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            juce::MessageManager::callAsync ([] {});
    }
};

// JUCE's own loop polls with a two-second timeout; this one sleeps until one of JUCE's
// descriptors has something: a message (timers, repaints, calls from the host) or an X event.
void dispatchUntilStopped()
{
    FdWatch watch;
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (watch);

    std::vector<pollfd> watched;
    while (! stopping)
    {
        watched.clear();
        for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            watched.push_back ({ fd, POLLIN, 0 });

        if (poll (watched.data(), (nfds_t) watched.size(), -1) <= 0)
            continue;

        for (const auto& descriptor : watched)
            if (descriptor.revents != 0 && ! stopping)
                juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (descriptor.fd);
    }

    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (watch);
}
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
            juce::Thread::setCurrentThreadName ("Gnarlbox events");
            juce::initialiseJuce_GUI();
            stopping = false;
            started.set_value();
            dispatchUntilStopped();
            juce::shutdownJuce_GUI();
        });

    ready.wait();
}

void Lv2JuceRuntime::release()
{
    const std::lock_guard<std::mutex> lock (usersLock);
    if (--users > 0)
        return;

    // Told from inside the loop, and synchronously: the message thread deletes the message queue
    // on its way out, which an asynchronous post could still be writing to.
    call ([] { stopping = true; });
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
