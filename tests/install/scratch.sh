# Sourced by the install and package tests: a scratch folder $dir (by its
# real path, as a program finds itself there), removed at exit, and
# fail MESSAGE, which says MESSAGE (after $fail_prefix) and stops the test.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
dir=$(cd "$dir" && pwd -P)
fail() {
  echo "${fail_prefix:-}$*" >&2
  exit 1
}
