#include "ogg_fixture.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace {

void appendPage(std::string& out, const ogg_page& page) {
  out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
  out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
}

}  // namespace

std::string encodeOggVorbis(const std::vector<int16_t>& samples, int channels, int rate, float quality) {
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0) {
    vorbis_info_clear(&info);
    throw std::runtime_error("vorbis_encode_init_vbr refused the format");
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_comment_add_tag(&comment, "ENCODER", "quillmark tests");
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 0x51a1);

  std::string out;
  ogg_packet header, headerComment, headerCode;
  vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &headerComment);
  ogg_stream_packetin(&stream, &headerCode);
  ogg_page page;
  while (ogg_stream_flush(&stream, &page) != 0) {
    appendPage(out, page);
  }

  const size_t frames = samples.size() / size_t(channels);
  const size_t chunk = 1024;
  size_t at = 0;
  bool ended = false;
  while (!ended) {
    size_t n = frames - at < chunk ? frames - at : chunk;
    if (n == 0) {
      vorbis_analysis_wrote(&dsp, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&dsp, int(n));
      for (size_t f = 0; f < n; ++f) {
        for (int c = 0; c < channels; ++c) {
          buffer[c][f] = float(samples[(at + f) * size_t(channels) + size_t(c)]) / 32768.0f;
        }
      }
      vorbis_analysis_wrote(&dsp, int(n));
      at += n;
    }
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page) != 0) {
          appendPage(out, page);
          if (ogg_page_eos(&page) != 0) {
            ended = true;
          }
        }
      }
    }
    if (n == 0) {
      ended = true;
    }
  }
  while (ogg_stream_flush(&stream, &page) != 0) {
    appendPage(out, page);
  }
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

std::vector<int16_t> sineWave(int frames, int channels, int rate, double frequency, double amplitude) {
  const double pi = 3.14159265358979323846;
  std::vector<int16_t> out(size_t(frames) * size_t(channels));
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      double v = amplitude * std::sin(2.0 * pi * frequency * f / rate + c * pi / 2.0);
      out[size_t(f) * size_t(channels) + size_t(c)] = int16_t(std::lround(v));
    }
  }
  return out;
}

std::vector<int16_t> harshNoise(int frames, int channels, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(-32768, 32767);
  std::vector<int16_t> out(size_t(frames) * size_t(channels));
  for (size_t i = 0; i < out.size(); ++i) {
    // Every so often a run at full scale, alternating sign per run.
    bool loud = (i / 37) % 5 == 0;
    out[i] = loud ? int16_t(((i / 185) % 2) != 0 ? 32767 : -32768) : int16_t(value(random));
  }
  return out;
}
