#pragma once

#include "ChromeLook.h"

#include <functional>

// A yellow bar across the top of the app window: a message, optionally a command to copy from
// it, and a "Settings..." button on the right.
class NoticeBar : public juce::Component
{
public:
    NoticeBar (const ChromeLook& look, const juce::String& message, const juce::String& command = {});

    std::function<void()> onSettings;

    // Its height at the chrome's scale: one line, or two with a command.
    int getIdealHeight() const;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    const ChromeLook& look;
    juce::Label text;
    juce::TextEditor command; // read-only, so that the command can be selected and copied
    juce::TextButton settingsButton { "Settings..." };
};
