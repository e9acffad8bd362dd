// Keeps the test support library non-empty whatever helpers it holds.
namespace ormix_test_support_anchor {
int anchor = 0;
}
