// The launcher's own build of stb_vorbis: Debian's source with our fixes for
// damaged streams (stb_vorbis_fixes.patch, applied when building), compiled
// into the asset builder (ogg_vorbis.c) instead of taken from the packaged
// library, whose copy crashes, hangs or leaks on such files.
//
// Its functions carry a qm_ prefix so they can't be confused with the packaged
// library's, which the tests use as the reference decoder. Only the memory
// interface is built: no stdio, no push mode.
//
// Include this file, not <stb/stb_vorbis.h>, for the declarations.
#pragma once

#define STB_VORBIS_NO_STDIO 1
#define STB_VORBIS_NO_PUSHDATA_API 1

#define stb_vorbis_close qm_stb_vorbis_close
#define stb_vorbis_decode_memory qm_stb_vorbis_decode_memory
#define stb_vorbis_get_comment qm_stb_vorbis_get_comment
#define stb_vorbis_get_error qm_stb_vorbis_get_error
#define stb_vorbis_get_file_offset qm_stb_vorbis_get_file_offset
#define stb_vorbis_get_frame_float qm_stb_vorbis_get_frame_float
#define stb_vorbis_get_frame_short qm_stb_vorbis_get_frame_short
#define stb_vorbis_get_frame_short_interleaved qm_stb_vorbis_get_frame_short_interleaved
#define stb_vorbis_get_info qm_stb_vorbis_get_info
#define stb_vorbis_get_sample_offset qm_stb_vorbis_get_sample_offset
#define stb_vorbis_get_samples_float qm_stb_vorbis_get_samples_float
#define stb_vorbis_get_samples_float_interleaved qm_stb_vorbis_get_samples_float_interleaved
#define stb_vorbis_get_samples_short qm_stb_vorbis_get_samples_short
#define stb_vorbis_get_samples_short_interleaved qm_stb_vorbis_get_samples_short_interleaved
#define stb_vorbis_open_memory qm_stb_vorbis_open_memory
#define stb_vorbis_seek qm_stb_vorbis_seek
#define stb_vorbis_seek_frame qm_stb_vorbis_seek_frame
#define stb_vorbis_seek_start qm_stb_vorbis_seek_start
#define stb_vorbis_stream_length_in_samples qm_stb_vorbis_stream_length_in_samples
#define stb_vorbis_stream_length_in_seconds qm_stb_vorbis_stream_length_in_seconds

#ifndef QM_OGG_VORBIS_IMPLEMENTATION
#define STB_VORBIS_HEADER_ONLY
#endif
#include "stb_vorbis_fixed.h"  // made by the build from Debian's stb_vorbis and the patch

#ifdef __cplusplus
extern "C" {
#endif

// stb_vorbis_open_memory in two steps, so that a decoder set up from a
// stream's three headers can be kept and started again on another stream
// whose headers are the same bytes (the setup header's tables are most of the
// cost of opening a short sound):
//   qm_vorbis_open_headers  reads the headers, as stb_vorbis_open_memory does;
//   qm_vorbis_start         decodes the first frame, as it does next.
// After qm_vorbis_open_headers, the decoder's whole state is the first
// qm_vorbis_state_bytes of the caller's block (the decoder itself lies
// inside), and the headers were the stream's first qm_vorbis_header_bytes (0
// when the decoder reached the stream's end, and can't be reused). To start
// again: copy those block bytes back into the same block, then
// qm_vorbis_rebind the same decoder to the new stream, which must begin with
// the same header bytes, and qm_vorbis_start it.
stb_vorbis* qm_vorbis_open_headers(const unsigned char* data, int len, int* error, const stb_vorbis_alloc* alloc);
void qm_vorbis_start(stb_vorbis* f);
int qm_vorbis_state_bytes(const stb_vorbis* f);
int qm_vorbis_header_bytes(const stb_vorbis* f);
void qm_vorbis_rebind(stb_vorbis* f, const unsigned char* data, int len);

#ifdef __cplusplus
}
#endif
