#include "AudioClip.h"

#include "Memory.h"

#include <cmath>
#include <limits>

namespace QB::Audio
{

namespace
{

// The WAV writer owns and deletes its stream and ignores some write errors (the header is
// rewritten on close). This pass-through lets us keep the file stream and see every failure.
class CheckedStream : public juce::OutputStream
{
public:
    CheckedStream(juce::OutputStream& target, bool& failedFlag) : inner(target), failed(failedFlag) {}

    void flush() override { inner.flush(); }
    bool setPosition(juce::int64 pos) override { return note(inner.setPosition(pos)); }
    juce::int64 getPosition() override { return inner.getPosition(); }
    bool write(const void* data, size_t numBytes) override { return note(inner.write(data, numBytes)); }

private:
    bool note(bool ok)
    {
        failed = failed || ! ok;
        return ok;
    }

    juce::OutputStream& inner;
    bool& failed;
};

// JUCE's WAV writer stores the rate and the bytes per second as int casts of the double, which
// are undefined beyond the int range; a rate from the page can be anything. Saturate it where
// both still fit, so every rate a header can carry is written unchanged.
double writableRate(double sampleRate, int numChannels)
{
    if (std::isnan(sampleRate))
        return 0.0;
    const auto limit = static_cast<double>(std::numeric_limits<int>::max() / (std::max(numChannels, 1) * 3));
    return juce::jlimit(-limit, limit, sampleRate);
}

} // namespace

bool writeWav24(const juce::File& target, double sampleRate, int numChannels,
                const std::function<bool(juce::AudioFormatWriter&)>& writeSamples)
{
    if (! target.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temp(target);
    bool failed = false;
    {
        juce::FileOutputStream file(temp.getFile(), 32768);
        if (! file.openedOk())
            return false;

        juce::WavAudioFormat wav;
        const auto layout = juce::AudioChannelSet::canonicalChannelSet(numChannels);
        auto checked = std::make_unique<CheckedStream>(file, failed);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(checked.get(), writableRate(sampleRate, numChannels), layout, 24, {}, 0));
        if (writer == nullptr)
            return false;
        checked.release(); // the writer owns it now

        failed = ! writeSamples(*writer) || failed;
        writer.reset(); // completes the header
        file.flush();
        failed = failed || file.getStatus().failed();
    }

    // Unless moved over the target, the temporary file is deleted when `temp` goes.
    return ! failed && temp.overwriteTargetFileWithTemporary();
}

bool AudioClip::writeWav(const juce::File& target) const
{
    if (buffer.getNumSamples() <= 0 || buffer.getNumChannels() <= 0)
        return true;
    return writeWav24(target, sampleRate, buffer.getNumChannels(), [this](juce::AudioFormatWriter& writer)
                      { return writer.writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()); });
}

bool transcodeToWav(juce::AudioFormatReader& reader, const juce::File& target, const std::function<bool()>& shouldStop)
{
    const auto total = reader.lengthInSamples;
    const auto channels = static_cast<int>(reader.numChannels);
    if (total <= 0 || channels <= 0)
        return false;

    constexpr int block = 1 << 16;
    auto scratch = makeBuffer(channels, block, false);
    return writeWav24(target, reader.sampleRate, channels, [&](juce::AudioFormatWriter& writer)
                      {
                          for (juce::int64 pos = 0; pos < total; pos += block)
                          {
                              if (shouldStop && shouldStop())
                                  return false;
                              const auto n = static_cast<int>(std::min<juce::int64>(block, total - pos));
                              reader.read(&scratch, 0, n, pos, true, true);
                              if (! writer.writeFromAudioSampleBuffer(scratch, 0, n))
                                  return false;
                          }
                          return true;
                      });
}

AudioClip readWholeClip(juce::AudioFormatReader& reader, const std::function<bool()>& shouldStop)
{
    AudioClip clip;
    clip.bitsPerSample = static_cast<int>(reader.bitsPerSample);
    clip.sampleRate = reader.sampleRate;

    const auto total = reader.lengthInSamples;
    auto buffer = makeBuffer(reader.numChannels, total, false);

    constexpr int block = 1 << 16;
    for (juce::int64 pos = 0; pos < total; pos += block)
    {
        if (shouldStop && shouldStop())
            return AudioClip {};
        const auto n = static_cast<int>(std::min<juce::int64>(block, total - pos));
        reader.read(&buffer, static_cast<int>(pos), n, pos, true, true);
    }
    clip.buffer = std::move(buffer);
    return clip;
}

DefaultFormatManager::DefaultFormatManager()
{
    manager.registerBasicFormats();
}

DefaultFormatManager::~DefaultFormatManager()
{
    clearSingletonInstance();
}

JUCE_IMPLEMENT_SINGLETON(DefaultFormatManager)

} // namespace QB::Audio
