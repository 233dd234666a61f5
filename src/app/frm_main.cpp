/*
 * Builds a fixed-size window of seven operation buttons and a save row, and turns each click into
 * one call on the operations object. The click handlers hand Run a pointer to the operation, its
 * name for error texts and what to do with the result. Run shows the returned text, or the failure
 * if the call throws, and for the two queries passes the same text on to SaveTo. The calls run on
 * the window's own thread, so the window does not react until an operation returns.
 */
#include "app/frm_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <exception>

#include "app/modes.h"
#include "core/failure.h"
#include "xmldoc/dom_document.h"

namespace portwright {
namespace {

// The layout is given in twips; at 15 twips per pixel.
constexpr int Px(int twips) {
  // Integer division drops any remainder. The measures used in this window all divide evenly: a
  // button is 1455 / 15 = 97 pixels wide and 615 / 15 = 41 high.
  return twips / 15;
}

constexpr int kButtonWidth = 1455;
constexpr int kButtonHeight = 615;

// Restores the normal cursor however the operation ends.
class BusyCursor {
 public:
  // Qt keeps override cursors on a stack, so each set needs exactly one restore.
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  // A copy would restore a second time on destruction and unbalance that stack.
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// Passes the length along because a string_view need not end in a null character.
QString FromStd(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Used when an operation threw and so returned no text; the name tells the user which one failed.
std::string EscapedFailureText(const char* operation_name, std::int32_t number,
                               std::string_view description) {
  return std::string(operation_name) +
         " failed without a result document.\nError: " + std::to_string(number) +
         "\nDescription: " + std::string(description);
}

}  // namespace

QString DefaultSaveToPath() {
#ifdef Q_OS_WIN
  return QStringLiteral("C:\\Result.xml");
#else
  return QDir::homePath() + QStringLiteral("/Result.xml");
#endif
}

// Keeps references to both objects, so they must outlive the window. The widgets are created with
// this as parent, and Qt deletes them with it.
FrmMain::FrmMain(Operations& operations, MessagePresenter& presenter, QWidget* parent)
    : QWidget(parent), operations_(operations), presenter_(presenter) {
  setObjectName(QStringLiteral("FrmMain"));
  setWindowTitle(FromStd(kWindowCaption));
  setFixedSize(Px(6015), Px(4755));

  // Created in tab order; setTabOrder below makes it explicit.
  QPushButton* view_firewall = AddButton("cmdViewFireWall", "ViewFireWall", 840, 1920);
  QPushButton* view_igdnat = AddButton("cmdViewIGDNAT", "ViewIGDNAT", 3240, 1920);
  QPushButton* cfg_firewall = AddButton("cmdCfgFireWall", "CfgFireWall", 840, 240);
  QPushButton* cfg_igdnat = AddButton("cmdCfgIGDNAT", "CfgIGDNAT", 3240, 240);
  QPushButton* clear_firewall = AddButton("cmdClearFireWall", "ClearFireWall", 840, 1080);
  QPushButton* clear_igdnat = AddButton("cmdClearIGDNAT", "ClearIGDNAT", 3240, 1080);

  txt_save_to_ = new QLineEdit(DefaultSaveToPath(), this);
  txt_save_to_->setObjectName(QStringLiteral("txtSaveTo"));
  txt_save_to_->setGeometry(Px(1440), Px(3960), Px(4215), Px(375));

  chk_save_to_ = new QCheckBox(QStringLiteral("Save To"), this);
  chk_save_to_->setObjectName(QStringLiteral("chkSaveTo"));
  chk_save_to_->setGeometry(Px(360), Px(3960), Px(1095), Px(375));
  chk_save_to_->setChecked(false);

  QPushButton* enable_upnp = AddButton("cmdEnableUPNP", "EnableUPNP", 840, 2760);

  QWidget* const order[] = {view_firewall, view_igdnat,  cfg_firewall, cfg_igdnat, clear_firewall,
                            clear_igdnat,  txt_save_to_, chk_save_to_, enable_upnp};
  // Links neighbours pairwise, so nine widgets take eight calls; starting at 1 keeps order[i - 1]
  // in range.
  for (std::size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

  // Only the two queries use kShowAndSave; the configuring and clearing operations show their
  // result and never write it to the Save To path.
  connect(view_firewall, &QPushButton::clicked, this,
          [this] { Run(&Operations::QueryFireWall, "QueryFireWall", Then::kShowAndSave); });
  connect(view_igdnat, &QPushButton::clicked, this,
          [this] { Run(&Operations::QueryIGDNAT, "QueryIGDNAT", Then::kShowAndSave); });
  connect(cfg_firewall, &QPushButton::clicked, this,
          [this] { Run(&Operations::CfgFireWall, "CfgFireWall", Then::kShow); });
  connect(cfg_igdnat, &QPushButton::clicked, this,
          [this] { Run(&Operations::CfgIGDNAT, "CfgIGDNAT", Then::kShow); });
  connect(clear_firewall, &QPushButton::clicked, this,
          [this] { Run(&Operations::ClearFireWall, "ClearFireWall", Then::kShow); });
  connect(clear_igdnat, &QPushButton::clicked, this,
          [this] { Run(&Operations::ClearIGDNAT, "ClearIGDNAT", Then::kShow); });
  // The returned text is discarded here, so the user sees a message only if the call throws.
  connect(enable_upnp, &QPushButton::clicked, this,
          [this] { Run(&Operations::EnableUPNPService, "EnableUPNPService", Then::kDrop); });

  view_firewall->setFocus();
}

QPushButton* FrmMain::AddButton(const char* name, const char* caption, int left_twips,
                                int top_twips) {
  auto* button = new QPushButton(QString::fromLatin1(caption), this);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(Px(left_twips), Px(top_twips), Px(kButtonWidth), Px(kButtonHeight));
  return button;
}

void FrmMain::Run(std::string (Operations::*operation)(), const char* operation_name, Then then) {
  std::string text;
  // A failure that escapes an operation is shown, so that the window goes on working.
  try {
    // Lives only inside the try block. Unwinding destroys it before a handler runs, so failure
    // messages appear with the normal cursor, as does the result shown further down.
    const BusyCursor busy;
    text = (operations_.*operation)();
  } catch (const Failure& failure) {
    // Keeps the failure's own number; the two handlers below have none to report and use
    // kUnspecified.
    presenter_.Show(EscapedFailureText(operation_name, failure.number(), failure.description()));
    return;
  } catch (const std::exception& e) {
    presenter_.Show(EscapedFailureText(operation_name, error::kUnspecified, e.what()));
    return;
  } catch (...) {
    presenter_.Show(EscapedFailureText(operation_name, error::kUnspecified, "unknown failure"));
    return;
  }
  if (then == Then::kDrop) return;
  // Shown before saving, so a problem with the file cannot cost the user the result.
  presenter_.Show(text);
  if (then == Then::kShowAndSave) SaveTo(text);
}

void FrmMain::SaveTo(const std::string& text) {
  // Box and path are read after the operation has finished, so what counts is their state at that
  // moment.
  if (!chk_save_to_->isChecked()) return;
  const std::string path = txt_save_to_->text().toStdString();
  try {
    DomDocument document;
    // The outcome of the parse is not looked at: save refuses a document that did not load,
    // so an earlier file is never replaced by an empty one.
    document.loadXML(text);
    document.save(path);
  } catch (const Failure& failure) {
    // A failed save is reported as a further message and goes no further than this method.
    presenter_.Show("The result was not saved to " + path + ".\nError: " +
                    std::to_string(failure.number()) + "\nDescription: " + failure.description());
  } catch (const std::exception& e) {
    presenter_.Show("The result was not saved to " + path + ".\n" + e.what());
  }
}

}  // namespace portwright
