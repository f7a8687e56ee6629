// The conversion: one decoding of an object, every entry's file made from it
// a packet at a time (its channels, rate, length and format), and the same
// channel and length rules for whole sounds.
//
// Index of this file:
// [SECTION] Channels (a packet's or a whole sound's)
// [SECTION] One entry's file, as the frames arrive
// [SECTION] The conversion: one decoding, every entry's file
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "mojang/ogg_reader.h"
#include "mojang/sound.h"
#include "mojang/sound_stream.h"

namespace mojang {

//-----------------------------------------------------------------------------
// [SECTION] Channels (a packet's or a whole sound's)
//-----------------------------------------------------------------------------

namespace {

// Frames as one pointer per channel: channel c's sample of frame f is
// channel[c][f * stride]. A decoded packet comes as planes (stride 1), a whole
// sound interleaved (stride = its channel count).
using ChannelPointers = std::vector<const int16_t*>;

// To 1 channel: the frame's samples summed and divided by the channel count,
// truncating toward zero, as the game's tools did.
void toMono(const ChannelPointers& channel, size_t stride, size_t frames, int16_t* out) {
  const int channels = int(channel.size());
  if (channels == 1 && stride == 1) {
    std::memcpy(out, channel[0], frames * sizeof(int16_t));
    return;
  }
  if (channels == 2) {
    const int16_t* left = channel[0];
    const int16_t* right = channel[1];
    for (size_t f = 0; f < frames; ++f) {
      out[f] = int16_t((int(left[f * stride]) + int(right[f * stride])) / 2);
    }
    return;
  }
  for (size_t f = 0; f < frames; ++f) {
    int sum = 0;
    for (int c = 0; c < channels; ++c) {
      sum += channel[size_t(c)][f * stride];
    }
    out[f] = int16_t(sum / channels);
  }
}

// To 2 channels: a mono sound doubled, or the first two channels kept.
void toStereo(const ChannelPointers& channel, size_t stride, size_t frames, int16_t* out) {
  const int16_t* left = channel[0];
  const int16_t* right = channel[channel.size() == 1 ? 0 : 1];
  for (size_t f = 0; f < frames; ++f) {
    out[2 * f] = left[f * stride];
    out[2 * f + 1] = right[f * stride];
  }
}

}  // namespace

void convertChannels(Sound& sound, int targetChannels) {
  const int from = sound.channels;
  if (from <= 0 || from == targetChannels) {
    return;
  }
  const size_t frames = sound.samples.size() / size_t(from);
  std::vector<int16_t> out(targetChannels == 1 ? frames : frames * 2);
  if (frames > 0) {
    ChannelPointers channel;
    for (int c = 0; c < from; ++c) {
      channel.push_back(sound.samples.data() + c);
    }
    if (targetChannels == 1) {
      toMono(channel, size_t(from), frames, out.data());
    } else {
      toStereo(channel, size_t(from), frames, out.data());
    }
  }
  sound.samples.swap(out);
  sound.channels = targetChannels;
}

void fitLength(Sound& sound, uint64_t frames) {
  if (frames < 1 || frames > 2147483647u || sound.channels <= 0) {
    return;
  }
  sound.samples.resize(size_t(frames) * size_t(sound.channels), 0);
}

//-----------------------------------------------------------------------------
// [SECTION] One entry's file, as the frames arrive
//-----------------------------------------------------------------------------

namespace {

// One entry's file, made as the decoded frames arrive: its channels, then the
// resampler (when the rate changes), then the cut or the padding of its length,
// then the encoder.
class Output {
 public:
  // spill may be null: the file then stays whole in memory.
  Output(const AssetEntry& entry, std::string& file, size_t index, SoundSpill* spill)
      : entry_(entry), file_(file), index_(index), spill_(spill) {
    adpcm_ = entry.kind == "adpcm";
    channels_ = adpcm_ && entry.channels >= 2 ? 2 : 1;
    if (entry.frames >= 1 && entry.frames <= 2147483647u) {
      cut_ = entry.frames;
    }
  }

  int channels() const { return channels_; }

  // After the stream is open; framesHint is the length its last page claims.
  // False when the entry's length passes the cap, or the claimed length would
  // make more frames than the cap allows: an undamaged stream's claim is its
  // length, and refusing a damaged one is no loss. A claim that is too short
  // is caught by add() as the frames arrive.
  bool begin(int sourceRate, uint64_t maxSamples, uint64_t framesHint, size_t sizeCap) {
    maxFrames_ = maxSamples / uint64_t(channels_);
    if (cut_ > maxFrames_) {
      return false;
    }
    sourceRate_ = sourceRate;
    rate_ = sourceRate;
    if (entry_.rate > 0 && entry_.rate != sourceRate) {
      rate_ = entry_.rate;
      resampler_ = std::make_unique<Resampler>(channels_, sourceRate, entry_.rate);
      if (cut_ > 0) {
        resampler_->limitOutput(cut_);
      }
    }
    const uint64_t claimed = framesHint > maxSamples ? UINT64_MAX : Resampler::outputFrames(framesHint, sourceRate, rate_);
    if (claimed > maxFrames_) {
      return false;
    }
    uint64_t frames = cut_ > 0 ? cut_ : claimed;
    uint64_t bytes = frames * uint64_t(channels_) * (adpcm_ ? 1 : 4) / 2 + 4096;
    file_.clear();
    file_.reserve(size_t(std::min<uint64_t>(bytes, sizeCap)));
    if (adpcm_) {
      adpcm_writer_.begin(file_, channels_, rate_);
    } else {
      lces_.begin(file_, rate_);
    }
    header_ = file_.size();
    return true;
  }

  // Frames of this entry's channel count. False when the file would pass the
  // cap (the length the whole input so far makes, before any cut, counts), or
  // its bytes couldn't be spilled.
  bool add(const int16_t* samples, size_t frames) {
    received_ += frames;
    uint64_t made = resampler_ ? Resampler::outputFrames(received_, sourceRate_, rate_) : received_;
    if (made > maxFrames_) {
      return false;
    }
    if (resampler_) {
      // A few input frames at a time when the rate rises steeply, so that one
      // push never makes more than kMostFramesPerPush frames (the list's rate
      // could otherwise make a packet hundreds of megabytes at once).
      const size_t step = size_t(std::max<uint64_t>(1, kMostFramesPerPush * uint64_t(sourceRate_) / uint64_t(rate_)));
      for (size_t at = 0; at < frames && !spillFailed_; at += step) {
        resampler_->push(samples + at * size_t(channels_), std::min(step, frames - at));
        takeResampled();
      }
    } else {
      write(samples, frames);
    }
    return !spillFailed_;
  }

  // False when the file's last bytes couldn't be spilled.
  bool end() {
    if (resampler_) {
      resampler_->finish();
      takeResampled();
    }
    // Padding to the entry's length: silence.
    static const int16_t kSilence[2 * 1024] = {};
    while (cut_ > 0 && written_ < cut_ && !spillFailed_) {
      size_t n = size_t(std::min<uint64_t>(1024, cut_ - written_));
      encode(kSilence, n);
    }
    if (adpcm_) {
      adpcm_writer_.end(file_);
    } else {
      lces_.end(file_);
    }
    if (spilled_) {
      spill(header_);
    }
    return !spillFailed_;
  }

  // Output frames one push of the resampler makes at most: 256 KiB of stereo.
  static constexpr uint64_t kMostFramesPerPush = 65536;

 private:
  void takeResampled() {
    std::vector<int16_t>& made = resampler_->output();
    write(made.data(), made.size() / size_t(channels_));
    made.clear();
  }

  void write(const int16_t* samples, size_t frames) {
    if (cut_ > 0) {
      frames = size_t(std::min<uint64_t>(frames, cut_ - std::min(cut_, written_)));
    }
    if (frames > 0) {
      encode(samples, frames);
    }
  }

  void encode(const int16_t* samples, size_t frames) {
    if (spillFailed_) {
      return;
    }
    if (adpcm_) {
      adpcm_writer_.add(file_, samples, frames);
    } else {
      lces_.add(file_, samples, frames);
    }
    written_ += frames;
    if (spill_ != nullptr && file_.size() >= spill_->above()) {
      spill(spilled_ ? header_ : 0);
    }
  }

  // The file's bytes from `from` on leave memory; the header stays, as the
  // writers set it at the end. The first spill takes the header too, as it
  // reads now, so the spilled bytes are the whole file in order.
  void spill(size_t from) {
    if (file_.size() > from && !spill_->write(index_, file_.data() + from, file_.size() - from)) {
      spillFailed_ = true;
    }
    spilled_ = true;
    file_.resize(header_);
  }

  const AssetEntry& entry_;
  std::string& file_;
  const size_t index_;
  SoundSpill* const spill_;
  size_t header_ = 0;         // bytes of the file's header
  bool spilled_ = false;      // the file's bytes went to spill_
  bool spillFailed_ = false;  // spill_ refused them
  bool adpcm_ = false;
  int channels_ = 1;
  uint64_t cut_ = 0;  // the entry's length, 0 when it keeps the sound's
  uint64_t maxFrames_ = 0;
  int sourceRate_ = 0;
  int rate_ = 0;
  std::unique_ptr<Resampler> resampler_;
  uint64_t received_ = 0;  // input frames
  uint64_t written_ = 0;   // frames encoded
  LcesWriter lces_;
  AdpcmWriter adpcm_writer_;
};

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The conversion: one decoding, every entry's file
//-----------------------------------------------------------------------------

namespace {

// The channels of the packet the reader holds.
void packetChannels(const OggReader& reader, ChannelPointers& channel) {
  channel.resize(size_t(reader.channels()));
  for (size_t c = 0; c < channel.size(); ++c) {
    channel[c] = reader.plane(int(c));
  }
}

// The rest of the stream, a packet at a time, into every output in the
// layout it wants. False when the stream holds no frames or more samples than
// maxSamples, or an output refused its frames (*failed is then its index).
bool decodeInto(OggReader& reader, std::vector<Output>& outputs, uint64_t maxSamples, size_t* failed) {
  bool wantMono = false;
  bool wantStereo = false;
  for (const Output& o : outputs) {
    wantMono = wantMono || o.channels() == 1;
    wantStereo = wantStereo || o.channels() == 2;
  }
  const uint64_t channels = uint64_t(reader.channels());
  uint64_t decoded = 0;
  ChannelPointers channel;
  std::vector<int16_t> mono;
  std::vector<int16_t> stereo;
  for (;;) {
    size_t frames = reader.next();
    if (frames == 0) {
      break;
    }
    decoded += frames * channels;
    if (decoded > maxSamples) {
      return false;  // longer than any sound the game needs: refused, not decoded further
    }
    packetChannels(reader, channel);
    if (wantMono) {
      mono.resize(frames);
      toMono(channel, 1, frames, mono.data());
    }
    if (wantStereo) {
      stereo.resize(frames * 2);
      toStereo(channel, 1, frames, stereo.data());
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
      const std::vector<int16_t>& samples = outputs[i].channels() == 1 ? mono : stereo;
      if (!outputs[i].add(samples.data(), frames)) {
        *failed = i;
        return false;
      }
    }
  }
  return decoded > 0;
}

// convertSoundGroup, its files kept whole in memory when spill is null.
bool convertGroup(const std::string& ogg, const std::vector<const AssetEntry*>& entries, std::vector<std::string>& out,
                  const DecodeLimits& limits, SoundSpill* spill, size_t* failed) {
  size_t failedAt = 0;
  if (failed == nullptr) {
    failed = &failedAt;
  }
  *failed = 0;
  out.resize(entries.size());
  OggReader reader;
  if (entries.empty() || !reader.open(ogg, limits.decoderMemory)) {
    return false;
  }
  // The list sets each output's rate and length: a rate of two billion, or
  // frames near 2^31, would ask for gigabytes. Both are refused before the
  // memory is taken: the length at once, the rate as soon as the input
  // decoded so far would make too many frames.
  const uint64_t maxSamples = limits.maxBytes / sizeof(int16_t);
  const uint64_t hint = lastGranule(ogg);
  uint64_t reserveCap = std::min<uint64_t>(uint64_t(ogg.size()) * 32, limits.maxBytes);
  if (spill != nullptr) {
    reserveCap = std::min(reserveCap, soundGroupFileBytes(spill->above()));
  }
  std::vector<Output> outputs;
  outputs.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    outputs.emplace_back(*entries[i], out[i], i, spill);
    if (!outputs.back().begin(reader.rate(), maxSamples, hint, size_t(reserveCap))) {
      *failed = i;
      return false;
    }
  }
  if (!decodeInto(reader, outputs, maxSamples, failed)) {
    return false;
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (!outputs[i].end()) {
      *failed = i;
      return false;
    }
  }
  return true;
}

}  // namespace

bool convertSoundGroup(const std::string& ogg, const std::vector<const AssetEntry*>& entries,
                       std::vector<std::string>& out, const DecodeLimits& limits, size_t* failed) {
  return convertGroup(ogg, entries, out, limits, nullptr, failed);
}

bool convertSoundGroup(const std::string& ogg, const std::vector<const AssetEntry*>& entries,
                       std::vector<std::string>& out, const DecodeLimits& limits, SoundSpill& spill, size_t* failed) {
  return convertGroup(ogg, entries, out, limits, &spill, failed);
}

uint64_t soundGroupFileBytes(uint64_t spillAbove) {
  // The packet that passes spillAbove: at most one push of the resampler, a
  // packet of the decoder (4,096 frames), or the padding's 1,024 frames, as
  // stereo 16-bit samples; or an IMA ADPCM block. Twice that: a string that
  // outgrows its room doubles it.
  return 2 * (spillAbove + Output::kMostFramesPerPush * 4 + 2048);
}

bool convertSoundBytes(const std::string& ogg, const AssetEntry& entry, std::string& out, const DecodeLimits& limits) {
  std::vector<std::string> files;
  if (!convertSoundGroup(ogg, {&entry}, files, limits)) {
    return false;
  }
  out.swap(files[0]);
  return true;
}

}  // namespace mojang
