/*
 * Lays out and paints one notice: message on the left, button on the right and, if a command was
 * given, a selectable field under the message. The field is made visible only for a non-empty
 * command, and that visibility is the one flag from which both the height and the layout follow.
 * The owner asks for the ideal height, gives the bar its bounds, and sets onSettings after
 * construction.
 */
#include "NoticeBar.h"

NoticeBar::NoticeBar (const ChromeLook& lookToUse, const juce::String& message, const juce::String& commandText) :
    look (lookToUse)
{
    // A promise that paint() covers the whole bar, since JUCE then draws nothing behind it.
    setOpaque (true);
    text.setText (message, juce::dontSendNotification);
    text.setFont (ChromeLook::fontOfHeight (15.0f * look.getScale()));
    text.setColour (juce::Label::textColourId, juce::Colours::black);
    text.setBorderSize ({ 0, look.scaled (5), 0, look.scaled (5) });
    addAndMakeVisible (text);

    if (commandText.isNotEmpty())
    {
        // Colours and font first: the editor gives them to text added after them.
        command.setColour (juce::TextEditor::backgroundColourId, juce::Colours::white);
        command.setColour (juce::TextEditor::textColourId, juce::Colours::black);
        command.setColour (juce::TextEditor::outlineColourId, juce::Colours::darkgoldenrod);
        command.setColour (juce::TextEditor::highlightColourId, juce::Colours::gold);
        command.setFont (ChromeLook::monospacedOfHeight (14.0f * look.getScale()));
        command.setReadOnly (true);
        command.setCaretVisible (false);
        command.setText (commandText, false);
        addAndMakeVisible (command);
    }

    settingsButton.onClick = [this]
    {
        // Empty until the owner assigns it, and calling an empty std::function throws.
        if (onSettings)
            onSettings();
    };
    addAndMakeVisible (settingsButton);
}

// Reads the field's own flag, so the answer also holds while the bar itself is hidden. At scale
// 1.5 the heights are 84 and 45.
int NoticeBar::getIdealHeight() const { return look.scaled (command.isVisible() ? 56 : 30); }

void NoticeBar::paint (juce::Graphics& g)
{
    auto area = getLocalBounds();
    g.setColour (juce::Colours::darkgoldenrod);
    g.fillRect (area.removeFromBottom (1));
    g.setColour (juce::Colours::lightgoldenrodyellow);
    g.fillRect (area);
}

void NoticeBar::resized()
{
    auto area = getLocalBounds().reduced (look.scaled (5));
    auto button = area.removeFromRight (look.scaled (70));
    settingsButton.setBounds (button.withSizeKeepingCentre (button.getWidth(), look.scaled (20)));
    if (command.isVisible())
    {
        // At scale 1 a bar 56 high leaves 46 inside the margins: 23 for the message, 23 for the
        // command.
        text.setBounds (area.removeFromTop (area.getHeight() / 2));
        command.setBounds (area.reduced (look.scaled (5), 0).withTrimmedRight (look.scaled (5)));
    }
    else
    {
        text.setBounds (area);
    }
}
