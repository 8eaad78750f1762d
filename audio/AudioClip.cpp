/*
 * Writes a clip as 24-bit WAV through the writer and its commit, and provides a process-wide
 * format manager with the basic formats registered.
 */
#include "AudioClip.h"

#include "WavWriter.h"

namespace QB::Audio
{

bool AudioClip::writeWav(const juce::File& target) const
{
    const int channels = buffer.getNumChannels();
    const int frames = buffer.getNumSamples();
    if (frames <= 0 || channels <= 0)
        return true;
    Wav24Writer writer(target, sampleRate, channels, frames);
    std::vector<char> scratch;
    return writer.write(0, buffer.getArrayOfReadPointers(), frames, scratch) && writer.commit();
}

DefaultFormatManager::DefaultFormatManager()
{
    manager.registerBasicFormats();
}

DefaultFormatManager::~DefaultFormatManager()
{
    // Clears the singleton pointer, so a later getInstance builds a new one.
    clearSingletonInstance();
}

JUCE_IMPLEMENT_SINGLETON(DefaultFormatManager)

} // namespace QB::Audio
