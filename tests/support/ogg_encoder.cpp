/*
 * Encodes float samples to Ogg Vorbis in memory. Samples pass through libvorbis as analysis
 * buffer, block and packet, then libogg gathers the packets into pages, which are appended to the
 * result. All library state is local to the one call, set up before the first sample and cleared
 * after the last page.
 */
#include "support/ogg_encoder.h"

#include <vorbis/vorbisenc.h>

#include <stdexcept>

namespace media {

namespace {

void appendPage(std::string& out, const ogg_page& page) {
  out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
  out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
}

}  // namespace

std::string oggVorbis(const std::vector<float>& samples, int channels, int rate, float quality,
                      const std::string& encoder, int serial) {
  vorbis_info info;
  vorbis_info_init(&info);
  // On refusal only `info` has been set up, so it is all there is to clear before throwing.
  if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0) {
    vorbis_info_clear(&info);
    throw std::runtime_error("vorbis_encode_init_vbr refused the format");
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_comment_add_tag(&comment, "ENCODER", encoder.c_str());
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, serial);

  std::string out;
  ogg_packet header, headerComment, headerCode;
  vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &headerComment);
  ogg_stream_packetin(&stream, &headerCode);
  ogg_page page;
  // Flushing forces the three header packets out now, so that audio starts on a fresh page, as
  // Vorbis in Ogg requires.
  while (ogg_stream_flush(&stream, &page) != 0) {
    appendPage(out, page);
  }

  // 1024 frames at a time; a last call with 0 frames tells the encoder the stream
  // ends, after which every block it still holds comes out, the final page marked
  // end-of-stream.
  const size_t frames = samples.size() / size_t(channels);
  const size_t chunk = 1024;
  size_t at = 0;
  bool ended = false;
  while (!ended) {
    // 2500 frames go in as 1024, 1024, 452 and then 0; empty input goes straight to the closing
    // call.
    size_t n = frames - at < chunk ? frames - at : chunk;
    if (n == 0) {
      vorbis_analysis_wrote(&dsp, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&dsp, int(n));
      for (size_t f = 0; f < n; ++f) {
        for (int c = 0; c < channels; ++c) {
          // The encoder wants one array per channel: in stereo, channel 1 of frame 3 comes from
          // samples[7].
          buffer[c][f] = samples[(at + f) * size_t(channels) + size_t(c)];
        }
      }
      vorbis_analysis_wrote(&dsp, int(n));
      at += n;
    }
    // A chunk may yield no block or several, since the encoder holds samples back until it has
    // enough for a block.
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
    // Ends the loop after the closing call even if no end-of-stream page came out of pageout.
    if (n == 0) {
      ended = true;
    }
  }
  // pageout holds back a page that isn't full yet; this writes out whatever is left.
  while (ogg_stream_flush(&stream, &page) != 0) {
    appendPage(out, page);
  }
  ogg_stream_clear(&stream);
  // The block goes before `dsp` and `dsp` before `info`, since each was set up on the next.
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

}  // namespace media
