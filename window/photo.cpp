#include "window/photo.h"

#include <QFile>
#include <QPainter>
#include <csetjmp>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

namespace app {

namespace {

constexpr const char* kBoardPhotoResource = ":/tunavo/board.jpg";

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to
// DecodeJpeg's setjmp. Only libjpeg's C frames lie in between.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf resume;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->resume, 1);
}

void OnJpegWarning(j_common_ptr, int) {}  // corrupt-data warnings: keep what was decoded

}  // namespace

namespace {

// The decoding itself. Everything it changes after setjmp lives in the caller's frame and is
// reached through pointers that stay as they are, so the jump back leaves nothing indeterminate.
bool DecodeInto(const QByteArray& jpeg, jpeg_decompress_struct* info, JpegError* jerr,
                QImage* picture) {
  info->err = jpeg_std_error(&jerr->manager);
  jerr->manager.error_exit = OnJpegError;
  jerr->manager.emit_message = OnJpegWarning;
  if (setjmp(jerr->resume) != 0) {
    jpeg_destroy_decompress(info);
    return false;
  }
  jpeg_create_decompress(info);
  jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(jpeg.constData()),
               static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(info, TRUE);
  info->out_color_space = JCS_RGB;
  jpeg_start_decompress(info);

  *picture = QImage(static_cast<int>(info->output_width), static_cast<int>(info->output_height),
                    QImage::Format_RGB888);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = picture->scanLine(static_cast<int>(info->output_scanline));
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  jpeg_destroy_decompress(info);
  return true;
}

}  // namespace

QImage DecodeJpeg(const QByteArray& jpeg, std::string* error) {
  jpeg_decompress_struct info{};
  JpegError jerr{};
  QImage picture;
  if (!DecodeInto(jpeg, &info, &jerr, &picture)) {
    if (error) *error = jerr.message;
    return QImage();
  }
  return picture;
}

QByteArray BoardPhotoJpeg() {
  QFile file(kBoardPhotoResource);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void PhotoView::SetJpeg(QByteArray jpeg) {
  jpeg_ = std::move(jpeg);
  picture_ = QImage();
  decoded_ = false;
  update();
}

void PhotoView::paintEvent(QPaintEvent*) {
  if (!decoded_) {
    picture_ = DecodeJpeg(jpeg_);
    decoded_ = true;
  }
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, picture_);
}

}  // namespace app
