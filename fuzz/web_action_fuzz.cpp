// A page's WebSocket message, read as the page's link reads it: to an action, or to the reason it
// is refused.
//
// Invariants: an action is one of the page's, with every value it carries within what the page
// may ask (a frequency within its band, the volume within 0..1000, a band that is FM or AM); the
// answer to it and to a refusal is a JSON object, with the id given back only when it was a number.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "web/web_protocol.h"

namespace {

void CheckAnswer(const QByteArray& answer, const QJsonValue& id) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(answer, &error);
  FUZZ_CHECK(error.error == QJsonParseError::NoError && document.isObject());
  FUZZ_CHECK(id.isUndefined() || id.isDouble());
  FUZZ_CHECK(document.object().contains(QLatin1String("id")) == !id.isUndefined());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray message(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::variant<app::WebAction, app::WebRefusal> parsed = app::ParseWebAction(message);
  if (const auto* refusal = std::get_if<app::WebRefusal>(&parsed)) {
    FUZZ_CHECK(!refusal->message.isEmpty());
    // An unknown action is named in at most 40 characters.
    FUZZ_CHECK(refusal->message.size() <= 200);
    CheckAnswer(app::ErrorMessage(refusal->id, refusal->message), refusal->id);
    return 0;
  }
  const app::WebAction& action = std::get<app::WebAction>(parsed);
  using Kind = app::WebAction::Kind;
  switch (action.kind) {
    case Kind::kTune:
      FUZZ_CHECK(action.name == QLatin1String("tune"));
      FUZZ_CHECK(action.band == app::Band::kFm || action.band == app::Band::kAm);
      FUZZ_CHECK(tuner::InBand(action.band, action.frequency));
      break;
    case Kind::kBand:
      FUZZ_CHECK(action.band == app::Band::kFm || action.band == app::Band::kAm);
      break;
    case Kind::kVolume:
      FUZZ_CHECK(action.value >= 0 && action.value <= 1000);
      break;
    case Kind::kSeek:
    case Kind::kRds:
    case Kind::kSignal:
    case Kind::kScanStart:
    case Kind::kScanCancel:
      break;
  }
  FUZZ_CHECK(!action.name.isEmpty());
  CheckAnswer(app::DoneMessage(action, true), action.id);
  return 0;
}
