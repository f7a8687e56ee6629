// The decoder's implementation: see ogg_vorbis.h.
#define QM_OGG_VORBIS_IMPLEMENTATION
#include "mojang/ogg_vorbis.h"

stb_vorbis* qm_vorbis_open_headers(const unsigned char* data, int len, int* error, const stb_vorbis_alloc* alloc) {
  stb_vorbis *f, p;
  if (!data || !alloc) {
    if (error) *error = VORBIS_unexpected_eof;
    return NULL;
  }
  vorbis_init(&p, alloc);
  p.stream = (uint8*)data;
  p.stream_end = (uint8*)data + len;
  p.stream_start = (uint8*)p.stream;
  p.stream_len = len;
  p.push_mode = FALSE;
  if (start_decoder(&p)) {
    f = vorbis_alloc(&p);
    if (f) {
      *f = p;
      if (error) *error = VORBIS__no_error;
      return f;
    }
  }
  if (error) *error = p.error;
  vorbis_deinit(&p);
  return NULL;
}

void qm_vorbis_start(stb_vorbis* f) { vorbis_pump_first_frame(f); }

int qm_vorbis_state_bytes(const stb_vorbis* f) { return f->setup_offset; }

int qm_vorbis_header_bytes(const stb_vorbis* f) {
  /* Reads past the end leave the pointer where it was and only set eof: a
     longer stream would have been read on, so such a state is never reused. */
  if (f->eof || f->stream < f->stream_start || f->stream > f->stream_end) return 0;
  return (int)(f->stream - f->stream_start);
}

void qm_vorbis_rebind(stb_vorbis* f, const unsigned char* data, int len) {
  int at = (int)(f->stream - f->stream_start);
  f->stream_start = (uint8*)data;
  f->stream = (uint8*)data + at;
  f->stream_end = (uint8*)data + len;
  f->stream_len = len;
}
