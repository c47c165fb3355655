# Sources compiled on their own rather than in a unity batch: each defines a file-local
# name (a helper, a message text) that another source of its target defines as well.
set(ALTROVO_UNITY_SEPARATE
  app/WinSystem.cpp
  crashreport/intercept/ErrvaneDebugInfo.cpp
  crashreport/intercept/ErrvaneInternalErrors.cpp
  crashreport/intercept/ErrvaneLeakReport.cpp
  crashreport/intercept/ErrvaneLeaks.cpp
  crashreport/intercept/ErrvaneOptions.cpp
  crashreport/intercept/ErrvaneTD32.cpp
  crashreport/report/ErrvaneDialogPages.cpp
  crashreport/report/ErrvaneDialogPages_win.cpp
  crashreport/report/ErrvaneLogManager.cpp
  crashreport/report/ErrvaneRichText.cpp
  crashreport/report/tests/net/ErrvaneMailClientTest.cpp
  dbengine/core/CrvHash.cpp
  dbengine/sql/CrvAdvancedDefs.cpp
  dbengine/sql/CrvDataSet.cpp
  dbengine/sql/CrvExprConditions.cpp
  dbengine/sql/CrvSQLDDL.cpp
  dbengine/sql/CrvSQLDML.cpp
  dbengine/sql/CrvSQLProcessor.cpp
  dbengine/sql/CrvSQLSelect.cpp
  dbengine/sql/CrvSQLUnion.cpp
  dbengine/sql/CrvTableCopy.cpp
  dbengine/storage/CrvDiskTableData.cpp
  dbengine/storage/CrvInternalFiles.cpp
  dbengine/storage/CrvTemporaryEngine.cpp
  grid/TabulonColumns.cpp
  utility/WexkitSysUtils.cpp
  utility/WexvisGradientHeaderPanel.cpp
  utility/WexvisListBox.cpp
  utility/tests/vis/WexvisLabelTest.cpp
  utility/tests/vis/WexvisListBoxTest.cpp
)

# Targets built without batches (none at present).
set(ALTROVO_UNITY_SEPARATE_TARGETS)
