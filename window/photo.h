// The start panel's photograph: a JPEG held in memory, decoded with libjpeg the first time it is
// drawn, and drawn at its own size from the widget's top left corner (neither stretched nor
// centred; what does not fit is cut off).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>
#include <string>

namespace app {

// Decodes a JPEG (greyscale or colour) to an RGB image. On failure: a null image and, when
// `error` is given, libjpeg's words for the fault.
QImage DecodeJpeg(const QByteArray& jpeg, std::string* error = nullptr);

// The board photograph embedded in the program.
QByteArray BoardPhotoJpeg();

class PhotoView final : public QWidget {
  Q_OBJECT

 public:
  explicit PhotoView(QWidget* parent = nullptr) : QWidget(parent) {}

  void SetJpeg(QByteArray jpeg);
  bool decoded() const { return decoded_; }
  // The decoded picture (null before the first paint or when the data is no JPEG).
  const QImage& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QByteArray jpeg_;
  QImage picture_;
  bool decoded_ = false;
};

}  // namespace app
