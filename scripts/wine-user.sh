# Sourced by the scripts that run Windows programs under wine: sets test_user, test_home and
# as_user (the command prefix that runs a program as that user). wine run by root may write
# read-only files, so as root the programs run as the ordinary user aritest, made on first use.
if [ "$(id -u)" -eq 0 ]; then
  test_user=aritest
  id "$test_user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$test_user"
  test_home=$(getent passwd "$test_user" | cut -d: -f6)
  as_user=(runuser -u "$test_user" -- env HOME="$test_home" USER="$test_user"
           PATH=/usr/local/bin:/usr/bin:/bin)
else
  test_user=$(id -un)
  test_home=$HOME
  as_user=(env)
fi
