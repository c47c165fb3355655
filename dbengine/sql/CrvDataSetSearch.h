// The data set's filters, searches and record copy reach the table through the engine
// cursor; what the cursor needs of the SQL layer's expressions for that is installed here.
#pragma once

namespace crv {

// Installs the SQL layer's expressions as the services the engine's foundations call
// (parsing and freeing expressions, binding them to a cursor or a record buffer and
// evaluating them). Services already installed are kept. Safe to call more than once.
void InstallExpressionServices();

}  // namespace crv
