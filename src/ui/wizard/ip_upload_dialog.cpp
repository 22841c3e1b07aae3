#include "ui/wizard/ip_upload_dialog.h"

#include "ui/kit/faux_glass.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass_button.h"
#include "ui/kit/glass_panel.h"
#include "ui/kit/labels.h"
#include "ui/kit/lg_theme.h"
#include "workflow/actions/platform_services.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace orvane {

namespace {

constexpr int kPanelWidth = 400;
// Where the dialog stands when there is no window to cover.
const QSize kStandaloneSize(480, 340);

}  // namespace

IpUploadDialog::IpUploadDialog(std::shared_ptr<IpUploadDialogModel> model, PlatformServices& files, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_model(std::move(model)),
      m_files(files),
      m_panel(new GlassPanel(this)),
      m_choose(new GlassButton(QStringLiteral("Choose File"), this)),
      m_draftBox(new FauxGlass(this)),
      m_draftName(makeLabel(QString(), sansFont(14, QFont::Medium), QColor::fromRgba(0xFF1A1A1A))),
      m_draftCount(makeLabel(QString(), sansFont(12), QColor::fromRgba(0xFF555555))),
      m_error(makeLabel(QString(), sansFont(13), QColor::fromRgba(0xFFFF5252))),
      m_cancel(new GlassButton(QStringLiteral("Cancel"), this)),
      m_upload(new GlassButton(QStringLiteral("Upload"), this)) {
  new LGThemeScope(this);
  setModal(true);
  setAttribute(Qt::WA_TranslucentBackground);

  m_panel->setFixedWidth(kPanelWidth);
  m_panel->setPadding(QMargins(24, 24, 24, 20));
  QVBoxLayout* content = m_panel->contentLayout();
  content->setSpacing(0);
  content->addWidget(makeLabel(IpUploadDialogModel::kTitle, sansFont(18, QFont::DemiBold), Qt::black));
  content->addSpacing(6);
  QLabel* prompt = makeLabel(IpUploadDialogModel::kPrompt, sansFont(13), QColor::fromRgba(0xFF555555));
  prompt->setWordWrap(true);
  content->addWidget(prompt);
  content->addSpacing(16);

  m_choose->setIcon(Icon::upload);
  m_choose->setFullWidth(true);
  content->addWidget(m_choose);

  m_draftBox->setPadding(QMargins(12, 10, 12, 10));
  m_draftBox->contentLayout()->setSpacing(2);
  m_draftBox->contentLayout()->addWidget(m_draftName);
  m_draftBox->contentLayout()->addWidget(m_draftCount);
  content->addSpacing(12);
  content->addWidget(m_draftBox);

  m_error->setWordWrap(true);
  content->addSpacing(8);
  content->addWidget(m_error);
  content->addSpacing(16);

  m_upload->setAccent(Qt::black);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  buttons->addWidget(m_cancel);
  buttons->addWidget(m_upload);
  content->addLayout(buttons);

  auto* outer = new QVBoxLayout(this);
  outer->addStretch(1);
  outer->addWidget(m_panel, 0, Qt::AlignHCenter);
  outer->addStretch(1);

  connect(m_choose, &QAbstractButton::clicked, this, &IpUploadDialog::chooseFile);
  connect(m_upload, &QAbstractButton::clicked, this, &IpUploadDialog::upload);
  connect(m_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  refresh();
}

void IpUploadDialog::showEvent(QShowEvent* event) {
  // Cover the window it belongs to, so the dimming reads as a barrier over the page.
  if (QWidget* window = parentWidget() ? parentWidget()->window() : nullptr)
    setGeometry(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
  else if (size() != kStandaloneSize)
    resize(kStandaloneSize);
  QDialog::showEvent(event);
}

void IpUploadDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), LGThemeScope::of(this).dialogBarrier);
}

void IpUploadDialog::mousePressEvent(QMouseEvent* event) {
  if (!m_panel->geometry().contains(event->position().toPoint())) {
    reject();
    return;
  }
  QDialog::mousePressEvent(event);
}

void IpUploadDialog::chooseFile() {
  if (m_choosing) return;
  m_choosing = true;
  QCoro::connect(IpUploadDialogModel::chooseFile(m_model, m_files), this, [this] {
    m_choosing = false;
    refresh();
  });
}

void IpUploadDialog::upload() {
  m_confirmed = m_model->upload();
  if (m_confirmed) {
    accept();
    return;
  }
  refresh();
}

void IpUploadDialog::refresh() {
  const std::optional<IpUploadDraft>& draft = m_model->draft();
  m_draftBox->setVisible(draft.has_value());
  m_draftName->setText(draft ? draft->fileName : QString());
  const std::optional<QString> detected = m_model->detectedText();
  m_draftCount->setText(detected.value_or(QString()));
  m_draftCount->setVisible(detected.has_value());
  m_error->setText(m_model->error().value_or(QString()));
  m_error->setVisible(m_model->error().has_value());
}

}  // namespace orvane
