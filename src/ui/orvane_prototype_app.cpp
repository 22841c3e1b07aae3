#include "ui/orvane_prototype_app.h"

#include "cluster/api_provider.h"
#include "report/pdf_download.h"
#include "report/report_pdf.h"
#include "ui/kit/fonts.h"
#include "ui/kit/lg_theme.h"
#include "ui/prototype_page.h"
#include "workflow/actions/platform_services.h"
#include "workflow/prototype_page_state.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>

namespace orvane {

OrvanePrototypeApp::OrvanePrototypeApp(std::unique_ptr<ApiProvider> provider, PlatformServices& platform,
                                       Clock& clock, QObject* parent)
    : QObject(parent),
      m_platform(platform),
      m_state(std::make_unique<PrototypePageState>(std::move(provider), platform, clock)),
      m_page(std::make_unique<PrototypePage>(*m_state)) {
  new LGThemeScope(m_page.get());
  m_page->setWindowTitle(QStringLiteral("Helvo Orvane"));
  // No title bar: the card is dragged to move the window.
  m_page->setWindowFlag(Qt::FramelessWindowHint);
  m_state->setReportPdfWriter([](const QString& markdown, const QString& sessionLabel) {
    const SavedFile saved = downloadPdf(renderReportPdf(markdown, sessionLabel, QDate::currentDate()));
    return SavedReport{saved.path, saved.error};
  });
}

OrvanePrototypeApp::~OrvanePrototypeApp() {
  // The page draws from the state: it goes first.
  m_page.reset();
  m_state.reset();
}

void OrvanePrototypeApp::applyTheme(QApplication& app) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
  loadEmbeddedFonts();
  app.setFont(sansFont(14));

  const LGTheme& theme = LGTheme::instance();
  QPalette palette = app.palette();
  palette.setColor(QPalette::Window, Qt::transparent);
  palette.setColor(QPalette::WindowText, theme.textSecondary);
  palette.setColor(QPalette::Text, theme.textPrimary);
  palette.setColor(QPalette::ButtonText, theme.textPrimary);
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Highlight, QColor::fromRgba(0xFFD0D0D0));
  palette.setColor(QPalette::HighlightedText, theme.textPrimary);
  palette.setColor(QPalette::PlaceholderText, withAlpha(theme.textMuted, 0.5));
  app.setPalette(palette);
}

void OrvanePrototypeApp::start() {
  m_platform.setWindowSize(QSize(kInitialWidth, kInitialHeight));
  m_platform.centerWindow();
  m_platform.setWindowResizable(false);
  m_platform.showAndFocusWindow();
  m_state->initialize();
}

}  // namespace orvane
