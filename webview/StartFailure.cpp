/*
 * Centres the failure sentence above a "Try again" button on a dark panel; clicking the button
 * runs the caller's function.
 */
#include "webview/StartFailure.h"

namespace QB::GUI::WebView
{

StartFailure::StartFailure(const juce::String& sentence, std::function<void()> tryAgain)
{
    message.setText(sentence, juce::dontSendNotification);
    message.setJustificationType(juce::Justification::centred);
    message.setFont(juce::Font(18.0f));
    message.setColour(juce::Label::textColourId, juce::Colour(0xFFF9FAFB));
    // A scale of 1 keeps the sentence's letters at full width.
    message.setMinimumHorizontalScale(1.0f);
    addAndMakeVisible(message);

    retry.onClick = std::move(tryAgain);
    addAndMakeVisible(retry);
}

void StartFailure::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF0E0E11));
}

void StartFailure::resized()
{
    // The block is 220 high and 40 narrower than the panel, at most 720: a 500-wide panel gives
    // 460.
    auto area = getLocalBounds().withSizeKeepingCentre(juce::jmin(getWidth() - 40, 720), 220);
    retry.setBounds(area.removeFromBottom(36).withSizeKeepingCentre(140, 36));
    message.setBounds(area.withTrimmedBottom(16));
}

} // namespace QB::GUI::WebView
