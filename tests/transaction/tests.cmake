# The transaction: a journal left behind undone, finished or refused, and the saved copies of
# the uninstall entry and the shortcut put back from it.
wavelo_test(transaction_test transaction/journal_test.cpp)
