#include "ui/wizard/wizard_upload_step.h"
#include "common/process_limits.h"
#include "remote/ssh_types.h"

#include "ui/kit/faux_glass.h"
#include "ui/kit/fonts.h"
#include "ui/kit/icons.h"
#include "ui/kit/labels.h"
#include "ui/wizard/ssh_field.h"
#include "ui/wizard/wizard_button.h"
#include "workflow/prototype_page_state.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QSignalBlocker>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace orvane {

// The "SSH Configuration" row that opens and closes the SSH fields.
class SshToggleRow : public QAbstractButton {
 public:
  explicit SshToggleRow(QWidget* parent) : QAbstractButton(parent) {
    setText(QStringLiteral("SSH Configuration"));
    setFont(sansFont(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(24);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void setExpanded(bool expanded) {
    if (expanded == m_expanded) return;
    m_expanded = expanded;
    update();
  }
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 26, 24}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor color = QColor::fromRgba(0xFF1A1A1A);
    p.setPen(color);
    const int textWidth = fontMetrics().horizontalAdvance(text());
    p.drawText(QRect(0, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    paintIcon(p, m_expanded ? Icon::expandLess : Icon::expandMore, QRectF(textWidth + 6, 3, 18, 18), color);
  }

 private:
  bool m_expanded = false;
};

namespace {

// `widget` below a gap, hidden and shown as one.
QWidget* withTopGap(QWidget* widget, int gap, QWidget* parent) {
  auto* wrapper = new QWidget(parent);
  auto* layout = new QVBoxLayout(wrapper);
  layout->setContentsMargins(0, gap, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(widget);
  return wrapper;
}

QString draftCountText(const std::optional<int>& count) {
  return count ? QStringLiteral("%1 IPs detected").arg(*count) : QStringLiteral("No hosts in this file");
}

// What the allocation will ask for, in the place of the file button.
QString slurmSummaryText(const SlurmInputs& inputs) {
  const QString partition = inputs.partition.trimmed();
  const QString nodes = inputs.nodes.trimmed();
  const QString host = inputs.loginHost.trimmed();
  return QStringLiteral("Slurm partition: %1  ·  %2  ·  %3")
      .arg(partition.isEmpty() ? QStringLiteral("default") : partition,
           nodes.isEmpty() ? QStringLiteral("default node count") : nodes + QStringLiteral(" node(s)"),
           host.isEmpty() ? QStringLiteral("from this machine") : QStringLiteral("via ") + host);
}

}  // namespace

WizardUploadStep::WizardUploadStep(PrototypePageState& state, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_choose(new WizardButton(QStringLiteral("Choose File"), Icon::upload, this)),
      m_draftBox(new FauxGlass(this)),
      m_draftName(makeLabel(QString(), sansFont(14, QFont::Medium), QColor::fromRgba(0xFF1A1A1A))),
      m_draftCount(makeLabel(QString(), sansFont(12), QColor::fromRgba(0xFF999999))),
      m_error(makeLabel(QString(), sansFont(13), QColor::fromRgba(0xFFFF5252))),
      m_slurmSummary(makeLabel(QString(), sansFont(13), QColor::fromRgba(0xFF1A1A1A))),
      m_sshToggle(new SshToggleRow(this)),
      m_mode(new QComboBox(this)),
      m_sshFields(new QWidget(this)),
      m_slurmFields(new QWidget(m_sshFields)),
      m_partition(new SshField(QStringLiteral("Partition"), QStringLiteral("default"))),
      m_nodes(new SshField(QStringLiteral("Nodes"), QStringLiteral("default"))),
      m_loginHost(new SshField(QStringLiteral("Login Host"), QStringLiteral("empty: this machine"))),
      m_user(new SshField(QStringLiteral("User"), QStringLiteral("auto (~/.ssh/config)"))),
      m_port(new SshField(QStringLiteral("Port"), QStringLiteral("auto"))),
      m_fanout(new SshField(QStringLiteral("Fan-out"), QString::number(kDefaultSshFanout))),
      m_password(new SshField(QStringLiteral("Password"), QStringLiteral("leave empty for key auth"), true)),
      m_identity(new SshField(QStringLiteral("Identity File"), QStringLiteral("~/.ssh/id_ed25519"))),
      m_models(new SshField(QStringLiteral("Local Models Dir"),
                            QStringLiteral("~/models  (fallback when cloud lacks models)"))),
      m_upload(new WizardButton(QStringLiteral("Upload & Verify"), std::nullopt, this)),
      m_progress(makeLabel(QString(), sansFont(12), QColor::fromRgba(0xFF999999))) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  addStepTitle(layout, QStringLiteral("Upload IP List"), QStringLiteral("Select a file with one IP or hostname per line"));
  m_title = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
  m_subtitle = qobject_cast<QLabel*>(layout->itemAt(2)->widget());
  layout->addSpacing(24);
  layout->addWidget(m_choose);
  // Holds the file button's place in Slurm mode, so the card keeps its height.
  m_slurmSummary->setFixedHeight(WizardButton::kHeight);
  m_slurmSummary->setWordWrap(true);
  layout->addWidget(m_slurmSummary);

  auto* draftRow = new QHBoxLayout();
  draftRow->setSpacing(12);
  draftRow->addWidget(new IconView(Icon::document, 22, QColor::fromRgba(0xFF1A1A1A)));
  auto* draftText = new QVBoxLayout();
  draftText->setSpacing(2);
  m_draftName->setTextInteractionFlags(Qt::NoTextInteraction);
  draftText->addWidget(m_draftName);
  draftText->addWidget(m_draftCount);
  draftRow->addLayout(draftText, 1);
  m_draftBox->setPadding(QMargins(14, 10, 14, 10));
  m_draftBox->contentLayout()->addLayout(draftRow);
  layout->addWidget(withTopGap(m_draftBox, 12, this));

  m_error->setWordWrap(true);
  layout->addWidget(withTopGap(m_error, 12, this));

  layout->addSpacing(16);
  auto* toggleRow = new QHBoxLayout();
  toggleRow->setSpacing(8);
  toggleRow->addWidget(m_sshToggle, 1);
  m_mode->addItem(QStringLiteral("SSH"));
  m_mode->addItem(QStringLiteral("Slurm partition"));
  m_mode->setFont(sansFont(12));
  m_mode->setFixedHeight(24);
  m_mode->setToolTip(QStringLiteral("SSH: the nodes of an IP list. Slurm partition: an allocation whose agents srun "
                                    "starts; SSH still sets up storage, images and models."));
  toggleRow->addWidget(m_mode);
  layout->addLayout(toggleRow);

  auto* fields = new QVBoxLayout(m_sshFields);
  fields->setContentsMargins(0, 8, 0, 0);
  fields->setSpacing(10);
  auto* slurmRow = new QHBoxLayout(m_slurmFields);
  slurmRow->setContentsMargins(0, 0, 0, 0);
  slurmRow->setSpacing(10);
  slurmRow->addWidget(m_partition, 1);
  m_nodes->setFixedWidth(80);
  slurmRow->addWidget(m_nodes);
  m_loginHost->setToolTip(QStringLiteral("salloc, sbcast and srun run there through ssh"));
  slurmRow->addWidget(m_loginHost, 1);
  fields->addWidget(m_slurmFields);
  auto* userRow = new QHBoxLayout();
  userRow->setSpacing(10);
  userRow->addWidget(m_user, 1);
  m_port->setFixedWidth(96);
  userRow->addWidget(m_port);
  m_fanout->setFixedWidth(96);
  m_fanout->setToolTip(QStringLiteral("Nodes SSH works on at once (1 to %1)").arg(kMaxSshFanout));
  userRow->addWidget(m_fanout);
  fields->addLayout(userRow);
  fields->addWidget(m_password);
  fields->addWidget(m_identity);
  fields->addWidget(m_models);
  layout->addWidget(m_sshFields);

  layout->addSpacing(16);
  layout->addWidget(m_upload);
  layout->addWidget(withTopGap(m_progress, 8, this));
  layout->addStretch(1);

  connect(m_choose, &QAbstractButton::clicked, this, [this] { QCoro::connect(m_state.wizardChooseFile(), this, [] {}); });
  connect(m_upload, &QAbstractButton::clicked, this, [this] { QCoro::connect(m_state.wizardUploadIp(), this, [] {}); });
  connect(m_sshToggle, &QAbstractButton::clicked, this, [this] { m_state.toggleSshSettings(); });
  for (SshField* field : {m_user, m_port, m_fanout, m_password, m_identity, m_models})
    connect(field, &SshField::edited, this, [this] { storeInputs(); });
  for (SshField* field : {m_partition, m_nodes, m_loginHost})
    connect(field, &SshField::edited, this, [this] { storeSlurmInputs(); });
  connect(m_mode, &QComboBox::currentIndexChanged, this, [this](int index) {
    m_state.setConnectionMode(index == 1 ? ConnectionMode::slurm : ConnectionMode::ssh);
  });
  refresh();
}

void WizardUploadStep::storeSlurmInputs() {
  m_state.setSlurmInputs(
      SlurmInputs{m_partition->input()->text(), m_nodes->input()->text(), m_loginHost->input()->text()});
  m_slurmSummary->setText(slurmSummaryText(m_state.slurmInputs()));
}

QWidget* WizardUploadStep::sshToggle() const { return m_sshToggle; }

void WizardUploadStep::storeInputs() {
  // From the first typed character the password is in this process's memory.
  if (!m_password->input()->text().isEmpty()) keepSecretsOutOfCoreDumps();
  m_state.setSshInputs(SshInputs{m_user->input()->text(), m_password->input()->text(), m_port->input()->text(),
                                 m_identity->input()->text(), m_models->input()->text(), m_fanout->input()->text()});
}

void WizardUploadStep::refresh() {
  const WizardState& wizard = m_state.wizard();
  const bool slurm = wizard.connectionMode == ConnectionMode::slurm;
  m_choose->setActionEnabled(!wizard.busy);
  m_choose->setVisible(!slurm);
  m_title->setText(slurm ? QStringLiteral("Allocate Slurm Nodes") : QStringLiteral("Upload IP List"));
  m_subtitle->setText(slurm ? QStringLiteral("The nodes of an exclusive allocation; srun starts the agents")
                            : QStringLiteral("Select a file with one IP or hostname per line"));
  m_slurmSummary->setVisible(slurm);
  m_slurmSummary->setText(slurmSummaryText(m_state.slurmInputs()));
  {
    const QSignalBlocker quiet(m_mode);  // showing the page's mode is no change of it
    m_mode->setCurrentIndex(slurm ? 1 : 0);
  }
  m_mode->setEnabled(!wizard.busy);

  m_draftBox->parentWidget()->setVisible(!slurm && wizard.draft.has_value());
  if (wizard.draft) {
    m_draftName->setText(wizard.draft->fileName);
    m_draftCount->setText(draftCountText(wizard.draft->count));
  }
  m_error->parentWidget()->setVisible(wizard.error.has_value());
  m_error->setText(wizard.error.value_or(QString()));

  m_sshToggle->setExpanded(wizard.sshSettingsExpanded);
  m_sshFields->setVisible(wizard.sshSettingsExpanded);
  const SshInputs& inputs = m_state.sshInputs();
  m_user->setText(inputs.user);
  m_port->setText(inputs.port);
  m_fanout->setText(inputs.fanout);
  m_password->setText(inputs.password);
  m_identity->setText(inputs.identityFile);
  m_models->setText(inputs.localModelsDir);
  m_slurmFields->setVisible(slurm);
  m_partition->setText(m_state.slurmInputs().partition);
  m_nodes->setText(m_state.slurmInputs().nodes);
  m_loginHost->setText(m_state.slurmInputs().loginHost);

  m_upload->setText(slurm ? QStringLiteral("Allocate & Verify") : QStringLiteral("Upload & Verify"));
  m_upload->setActionEnabled(!wizard.busy && (slurm || wizard.draft.has_value()));
  m_upload->setBusy(wizard.busy);
  const bool showProgress = wizard.busy && wizard.progressText.has_value();
  m_progress->parentWidget()->setVisible(showProgress);
  m_progress->setText(wizard.progressText.value_or(QString()));
}

}  // namespace orvane
