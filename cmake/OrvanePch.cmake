# Precompiled headers. Parsing Qt, QCoro, nlohmann json and GoogleTest again for every
# translation unit was most of the build's time; with these, each family of targets parses
# them once.
#
# orvane_precompile(TARGET FAMILY) gives TARGET the family's precompiled header. The first
# target of a family builds it and the later ones reuse it (REUSE_FROM), so:
#  - a family's targets must be compiled alike: the same compiler options (all of them
#    position-independent: Qt asks for it) and the same definitions of the macros that can
#    change what these headers declare (NDEBUG, QT_NO_*, GTEST_*). Clang stops with an error
#    when a macro has another value than in the header, but does not notice one defined on one
#    side only;
#  - the headers are the ones the family's first target can reach: nothing a layer does not
#    already link (the layers' family holds Qt Core only, so no layer sees Gui or Network
#    declarations it did not include), and no header whose meaning depends on a macro only
#    some targets define (cpp-httplib's CPPHTTPLIB_*, QtTest's QT_TESTCASE_* and QT_*_LIB).
# Configure with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON to build without them (for example
# to check that every file includes what it uses).

set(orvane_pch_layers
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject> <QPointer>
  <QRegularExpression> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QVariant>
  <QCoro/QCoroTask> <QCoro/QCoroAsyncGenerator>
  <nlohmann/json.hpp>
  <algorithm> <chrono> <functional> <map> <memory> <optional> <string> <string_view> <utility>
  <variant> <vector>)

# The ui layer and the programs built on it (Qt Widgets, no QtTest).
set(orvane_pch_widgets ${orvane_pch_layers}
  <QColor> <QEasingCurve> <QFont> <QHBoxLayout> <QImage> <QLabel> <QPainter> <QPainterPath>
  <QVBoxLayout> <QVariantAnimation> <QWidget>)

# GoogleTest programs on the Core/Network layers (first target: orvane_test_support).
set(orvane_pch_tests ${orvane_pch_layers}
  <QCoreApplication> <QProcess> <QTemporaryDir>
  <gtest/gtest.h> <gmock/gmock.h>)

# helvo-cloud: no Qt, its own cpp-httplib definitions.
set(orvane_pch_cloud
  <httplib.h> <nlohmann/json.hpp>
  <algorithm> <chrono> <functional> <map> <memory> <mutex> <optional> <string> <vector>)

function(orvane_precompile target family)
  get_property(provider GLOBAL PROPERTY orvane_pch_provider_${family})
  if(provider)
    target_precompile_headers(${target} REUSE_FROM ${provider})
  else()
    if(NOT DEFINED orvane_pch_${family})
      message(FATAL_ERROR "orvane_precompile: no header family '${family}'")
    endif()
    target_precompile_headers(${target} PRIVATE ${orvane_pch_${family}})
    set_property(GLOBAL PROPERTY orvane_pch_provider_${family} ${target})
  endif()
endfunction()
