/*
 * Decodes a whole FLAC file once, discarding the audio, to see that it matches the header already
 * read from it. libFLAC calls onFrame for decoded frames and onError for faults; both work on one
 * Check, passed as the client pointer because C callbacks cannot capture. The first error recorded
 * is the one reported. The tests afterwards run in order: recorded error, decoder state, sample
 * count, MD5 signature.
 */
#include "FlacCheck.h"

#include "RenderFailure.h"

#include <FLAC/stream_decoder.h>

#include <functional>
#include <memory>

namespace
{
const std::pair<FLAC__StreamDecoderErrorStatus, const char*> flacErrorTexts[] = {
    { FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC, "lost sync (garbled or cut off)" },
    { FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER, "a bad frame header" },
    { FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH, "a frame fails its checksum" },
    { FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM, "unparseable data" },
};

struct Check
{
    const AudioFileHeader& header;
    juce::String error;
    juce::int64 samples = 0;
};
} // namespace

void checkFlacStream (const juce::File& file, const AudioFileHeader& header)
{
    const auto onFrame = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* c)
    {
        auto& check = *static_cast<Check*> (c);
        const auto& h = frame->header;
        // The header fixes one layout for the whole stream, so the first frame that differs aborts
        // decoding. The abort also leaves the decoder in an abnormal state, but error is already
        // set and keeps this message.
        if (check.error.isEmpty()
            && ((int) h.channels != check.header.channels || (int) h.bits_per_sample != check.header.bitsPerSample
                || ! std::equal_to<double>() (h.sample_rate, check.header.sampleRate)))
        {
            check.error = "a frame of " + juce::String (h.channels) + " channels of " + juce::String (h.bits_per_sample)
                          + "-bit samples at " + juce::String (h.sample_rate) + " Hz in a stream of "
                          + check.header.describe() + " at " + juce::String (check.header.sampleRate) + " Hz";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // blocksize counts samples per channel, as header.frames does: a stereo block of 4096 adds
        // 4096, not 8192.
        check.samples += (juce::int64) h.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto onError = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* c)
    {
        auto& check = *static_cast<Check*> (c);
        // libFLAC goes on after an error and can report more, so the first one is kept.
        if (check.error.isNotEmpty())
            return;
        // The library's own text remains for a status the table does not list.
        check.error = FLAC__StreamDecoderErrorStatusString[status];
        for (const auto& [code, text] : flacErrorTexts)
            if (code == status)
                check.error = text;
        check.error << " after sample " << juce::String (check.samples);
    };

    Check check { header, {}, 0 };
    std::unique_ptr<FLAC__StreamDecoder, decltype (&FLAC__stream_decoder_delete)> decoder (FLAC__stream_decoder_new(),
                                                                                           FLAC__stream_decoder_delete);
    if (decoder == nullptr)
        throw RenderFailure { "out of memory" };
    // Off by default in libFLAC, and has to be set before the decoder is initialised.
    FLAC__stream_decoder_set_md5_checking (decoder.get(), true);

    if (FLAC__stream_decoder_init_file (
            decoder.get(), file.getFullPathName().toRawUTF8(), onFrame, nullptr, onError, &check)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        throw RenderFailure { "cannot read audio from " + file.getFullPathName() };

    const auto decoded = FLAC__stream_decoder_process_until_end_of_stream (decoder.get()) != 0;
    // Read before finish, which resets the state. finish also gives the verdict on the signature,
    // known once the last sample is in; a stream that carries no signature passes.
    const auto state = FLAC__stream_decoder_get_state (decoder.get());
    const auto signatureMatches = FLAC__stream_decoder_finish (decoder.get()) != 0;
    const auto declared = header.frames;

    if (check.error.isEmpty() && (! decoded || state != FLAC__STREAM_DECODER_END_OF_STREAM))
        check.error = FLAC__StreamDecoderStateString[state];
    // A file cut between two frames can decode without an error, and the count reveals it: 8192
    // samples decoded of 10000 declared is reported as ending early, not as damage.
    if (check.error.isEmpty() && check.samples < declared)
        throw RenderFailure { "input ends early: " + file.getFullPathName() + " declares " + juce::String (declared)
                              + " samples but holds " + juce::String (check.samples) };
    if (check.error.isEmpty() && check.samples > declared)
        check.error = "it declares " + juce::String (declared) + " samples but holds " + juce::String (check.samples);
    if (check.error.isEmpty() && ! signatureMatches)
        check.error = "the decoded audio does not match its MD5 signature";
    if (check.error.isNotEmpty())
        throw RenderFailure { "damaged FLAC data in " + file.getFullPathName() + ": " + check.error };
}
