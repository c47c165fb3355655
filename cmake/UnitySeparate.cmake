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
  dbengine/core/tests/CrvCipherTest.cpp
  dbengine/core/tests/CrvDecUtilTest.cpp
  dbengine/core/tests/CrvDefinitionListsTest.cpp
  dbengine/core/tests/CrvDefinitionsTest.cpp
  dbengine/core/tests/CrvEncodedBlobValueTest.cpp
  dbengine/core/tests/CrvSearchPlanTest.cpp
  dbengine/core/tests/CrvTypesFieldCopyTest.cpp
  dbengine/core/tests/CrvVariantTest.cpp
  dbengine/core/tests/CrvWorkTypesTest.cpp
  dbengine/sql/CrvAdvancedDefs.cpp
  dbengine/sql/CrvDataSet.cpp
  dbengine/sql/CrvExprConditions.cpp
  dbengine/sql/CrvSQLDDL.cpp
  dbengine/sql/CrvSQLDML.cpp
  dbengine/sql/CrvSQLProcessor.cpp
  dbengine/sql/CrvSQLSelect.cpp
  dbengine/sql/CrvSQLUnion.cpp
  dbengine/sql/CrvTableCopy.cpp
  dbengine/sql/tests/CrvKeptPlanLinksTest.cpp
  dbengine/sql/tests/CrvKeptSourceTableTest.cpp
  dbengine/sql/tests/CrvKeptStatementTest.cpp
  dbengine/sql/tests/CrvQueryRerunTest.cpp
  dbengine/sql/tests/CrvQueryStreamTest.cpp
  dbengine/sql/tests/CrvQueryTest.cpp
  dbengine/sql/tests/CrvRelationalAlgebraTest.cpp
  dbengine/sql/tests/CrvRepeatedQueryTest.cpp
  dbengine/sql/tests/CrvSQLDDLTest.cpp
  dbengine/sql/tests/CrvSQLDMLTest.cpp
  dbengine/sql/tests/CrvSQLProcessorTest.cpp
  dbengine/sql/tests/CrvSQLSelectTest.cpp
  dbengine/sql/tests/CrvSQLSuiteTest.cpp
  dbengine/sql/tests/CrvTableBlobWriteTest.cpp
  dbengine/sql/tests/CrvUniqueKeyStepTest.cpp
  dbengine/storage/CrvDiskTableData.cpp
  dbengine/storage/CrvInternalFiles.cpp
  dbengine/storage/CrvTemporaryEngine.cpp
  dbengine/storage/tests/CrvDiskTableDataTest.cpp
  dbengine/storage/tests/CrvDiskTableStoreFileTest.cpp
  dbengine/storage/tests/CrvInternalFilesTest.cpp
  dbengine/storage/tests/CrvLocksAcrossProcessesTest.cpp
  dbengine/storage/tests/CrvPageCacheTest.cpp
  dbengine/storage/tests/CrvTableLocksTest.cpp
  grid/TabulonColumns.cpp
  utility/WexkitSysUtils.cpp
  utility/WexvisGradientHeaderPanel.cpp
  utility/WexvisListBox.cpp
  utility/tests/vis/WexvisLabelTest.cpp
  utility/tests/vis/WexvisListBoxTest.cpp
)

# Targets built without batches. The logging client's sources batched together crash its
# concurrent-logging test under Wine (a call into freed or unmapped code), while each
# compiled alone passes; until the cause is found the library keeps one unit per source.
set(ALTROVO_UNITY_SEPARATE_TARGETS logging)
