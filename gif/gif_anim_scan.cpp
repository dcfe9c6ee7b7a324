// Scanning animated GIFs: the record's first pass over the blocks, the
// frames' tables and the record itself (gif/internal/gif_anim_parts.h).
#include <cstring>
#include <new>

#include "gif/internal/gif_anim_parts.h"
#include "gif/internal/gif_input.h"
#include "gif/internal/gif_list.h"
#include "image/sized.h"

namespace gif_anim_parts {

using gif_blocks::set_result;

// Reads a GIF animation into one GifAnimation record in a single pass over the blocks, without
// decoding any pixels. The stream, file and memory entry points each make a Source and pass it to
// read_record, which gathers frames in a list while a Survey collects facts about all of them.
// Only after the last frame does fill_record copy the screen, loop and colour table facts into the
// record. The record owns its global table and the frames' local tables, and gif_anim_destroy
// releases them with it.
bool fill_record(GifAnimation &record, const Scanner &scan, const Survey &survey) {
  std::memcpy(record.version, scan.version, 4);
  record.screen_width = scan.screen_width;
  record.screen_height = scan.screen_height;
  // The screen, grown to the first frame's right and bottom edges.
  record.width = scan.screen_width > survey.first_right ? scan.screen_width : survey.first_right;
  // A 100 by 80 screen whose first frame ends at 120 and 60 gives 120 by 80, while screen_width
  // and screen_height keep 100 and 80.
  record.height =
      scan.screen_height > survey.first_bottom ? scan.screen_height : survey.first_bottom;
  record.background = scan.background;
  record.loop_count = scan.loop_count;
  record.frame_count = survey.frame_count;
  record.one_table = survey.frame_count > 0 && survey.one_table ? 1 : 0;
  record.transparent = record.one_table ? survey.transparent : GIF_NO_TRANSPARENT;
  record.global_cmap_size = scan.global_size;
  // Set before the allocation, so that read_record can free this field when the allocation fails
  // or there is no global table.
  record.global_cmap = nullptr;
  if (scan.global_size > 0) {
    record.global_cmap = static_cast<uint32_t *>(
        sized_alloc(scan.global_size * static_cast<int32_t>(sizeof(uint32_t))));
    if (!record.global_cmap) return false;
    std::memcpy(record.global_cmap, scan.global,
                sizeof(uint32_t) * static_cast<size_t>(scan.global_size));
  }
  return true;
}

// A failure turns status away from GIF_READ_OK, which ends the loop, skips the later steps and
// leads to one shared clean-up; the caller then gets null.
GifAnimation *read_record(Source *stream, bool frames, int *result) {
  auto *scan = static_cast<Scanner *>(sized_alloc(sizeof(Scanner)));
  auto *survey = static_cast<Survey *>(sized_alloc(sizeof(Survey)));
  auto *record = static_cast<GifAnimation *>(sized_alloc(sizeof(GifAnimation)));
  gif_list::List<GifFrame> list;
  int status = GIF_READ_OK;
  if (!scan || !survey || !record) {
    status = GIF_READ_NO_MEMORY;
  } else {
    new (scan) Scanner();
    new (survey) Survey();
    scan->stream = stream;
    if (!scan->read_header()) status = GIF_READ_NOT_GIF;
  }
  uint32_t local[256];
  GifFrame frame;
  while (status == GIF_READ_OK && scan->next_frame(frame, local)) {
    const uint32_t *colors = scan->table_of(frame, local);
    survey->add(frame, colors);
    // This byte comes before the data sub-blocks and must be consumed first, or skip_sub_blocks
    // would take it for a block length.
    gif_get_byte(stream);  // minimum code size
    skip_sub_blocks(stream);
    frame.truncated = gif_source::ran_out(stream) ? 1 : 0;
    // Without frames, the pass still feeds the survey, so the record gets its frame count.
    if (!frames) continue;
    // The local buffer is reused for the next frame, so a frame with its own table needs a copy;
    // 16 colours take 64 bytes.
    if (frame.local_cmap) {
      frame.cmap = static_cast<uint32_t *>(
          sized_alloc(frame.cmap_size * static_cast<int32_t>(sizeof(uint32_t))));
      if (!frame.cmap) {
        status = GIF_READ_NO_MEMORY;
        break;
      }
      std::memcpy(frame.cmap, local, sizeof(uint32_t) * static_cast<size_t>(frame.cmap_size));
    }
    if (!list.push(frame)) {
      sized_free(frame.cmap);
      status = GIF_READ_NO_MEMORY;
    }
  }
  if (status == GIF_READ_OK && !fill_record(*record, *scan, *survey)) status = GIF_READ_NO_MEMORY;
  if (status == GIF_READ_OK && frames && !list.take_exact(&record->frames))
    status = GIF_READ_NO_MEMORY;
  if (status != GIF_READ_OK) {
    for (int32_t i = 0; i < list.count; i++)
      if (list.items[i].local_cmap) sized_free(list.items[i].cmap);
    list.release();
    if (record) sized_free(record->global_cmap);
    sized_free(record);
    record = nullptr;
  } else if (frames) {
    // Frames without a local table borrow the global one, which exists only once fill_record has
    // run.
    for (int32_t i = 0; i < record->frame_count; i++)
      if (!record->frames[i].local_cmap && record->frames[i].cmap_size > 0)
        record->frames[i].cmap = record->global_cmap;
  }
  sized_free(scan);
  sized_free(survey);
  set_result(result, status);
  return record;
}

}  // namespace gif_anim_parts

extern "C" {

GifAnimation *gif_anim_read_stream(FILE *stream, int *result) {
  if (!stream) {
    gif_blocks::set_result(result, GIF_READ_NO_FILE);
    return nullptr;
  }
  gif_source::Source in = gif_source::of_stream(stream);
  return gif_anim_parts::read_record(&in, true, result);
}

GifAnimation *gif_anim_read_file(const char *name, int *result) {
  gif_input::OwnFile file = gif_input::open_own_file(name, result);
  if (!file.stream) return nullptr;
  gif_source::Source in = file.source();
  GifAnimation *record = gif_anim_parts::read_record(&in, true, result);
  // Closed only now, as the source reads from this file throughout the pass.
  file.close();
  return record;
}

GifAnimation *gif_anim_read_memory(const void *data, size_t size, int *result) {
  gif_source::Source in;
  if (!gif_input::open_memory(data, size, &in, result)) return nullptr;
  return gif_anim_parts::read_record(&in, true, result);
}

// Frees a frame's table only when it is local: the others point at the global table, which is
// freed once below.
void gif_anim_destroy(GifAnimation *animation) {
  if (!animation) return;
  for (int32_t i = 0; i < animation->frame_count && animation->frames; i++)
    if (animation->frames[i].local_cmap) sized_free(animation->frames[i].cmap);
  sized_free(animation->frames);
  sized_free(animation->global_cmap);
  sized_free(animation);
}

}  // extern "C"
