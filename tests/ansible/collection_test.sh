#!/usr/bin/env bash
# The Ansible collection portwright.host offline: its unit tests (ansible-test units), its
# module's documentation and argument definitions (ansible-test sanity --test validate-modules) and
# ansible-lint over the collection and the example playbook. Runs on a copy of the collection,
# with HOME and Ansible's temporary folders of its own, so nothing lands in the source tree or
# the machine's home folder.
# usage: collection_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
for tool in ansible-test ansible-lint; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed (scripts/setup installs it)"; exit 1; }
done
work=$(mktemp -d /tmp/portwright-collection.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home ANSIBLE_LOCAL_TEMP=$work/ansible-local ANSIBLE_REMOTE_TMP=$work/ansible-remote
export ANSIBLE_CONFIG=$work/none.cfg ANSIBLE_NOCOLOR=1 NO_COLOR=1 PYTHONDONTWRITEBYTECODE=1
# Debian's Python, whatever else is first on PATH: it has the packages that the tests need.
export PATH=/usr/bin:$PATH
mkdir -p "$HOME" "$work/ansible_collections/portwright"
cp -r "$source_dir/ansible/ansible_collections/portwright/host" "$work/ansible_collections/portwright/"
cp -r "$source_dir/ansible/examples" "$work/examples"
collection=$work/ansible_collections/portwright/host
python=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
failed=0
step() {  # step NAME COMMAND...
  local name=$1
  shift
  if "$@" >"$work/$name.log" 2>&1; then
    echo "passed: $name"
  else
    echo "FAILED: $name"
    cat "$work/$name.log"
    failed=1
  fi
}

cd "$collection" || exit 1
step units ansible-test units --local --python "$python"

# validate-modules runs in a virtual environment of its own that ansible-test fills with pip
# from the network. Offline, the environment it asks for is made beforehand from Debian's
# packages (python3-voluptuous, PyYAML, Jinja2 through the system site packages) and marked
# as made, and ansible-test uses it as it is.
validate_modules() {
  local out venv
  out=$(ansible-test sanity --local --python "$python" --test validate-modules 2>&1) && { echo "$out"; return 0; }
  venv=$(grep -oE '"[^"]*/venv/sanity[^"]*/bin/python"' <<<"$out" | tr -d '"' | head -1)
  [[ -n $venv ]] || { echo "$out"; return 1; }
  venv=$(dirname "$(dirname "$venv")")
  /usr/bin/python3 -m venv --system-site-packages --without-pip "$venv" || return 1
  echo '[]' >"$venv/meta.install.json"
  echo 'true' >"$venv/meta.yaml.json"
  touch "$venv/marker.txt"
  ansible-test sanity --local --python "$python" --test validate-modules
}
step validate-modules validate_modules

step lint-collection ansible-lint --offline
cd "$work/examples" || exit 1
step lint-example env ANSIBLE_COLLECTIONS_PATH="$work" ansible-lint --offline fleet.yml
exit $failed
