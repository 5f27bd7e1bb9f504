# The transaction: a journal left behind undone, finished or refused, the uninstall entry and
# the shortcut put back from their saved copies, and the directories of the machine-wide
# record mended. It changes the prefix's uninstall entry for its run: nothing else may run beside it.
wavelo_test(transaction_test transaction/journal_test.cpp)
set_tests_properties(transaction_test PROPERTIES RESOURCE_LOCK wine_prefix_shell)
