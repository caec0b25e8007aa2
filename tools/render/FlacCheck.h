#pragma once

#include "AudioFileHeader.h"

// JUCE's FLAC reader ignores decoding errors and fills what it could not decode with silence, so the
// file is decoded once beforehand with libFLAC: an error, a frame failing its checksum or differing
// from the stream information (channels, sample size, rate), a wrong MD5 signature or another number
// of samples than the stream declares make it unusable (RenderFailure).
void checkFlacStream (const juce::File& file, const AudioFileHeader& header);
