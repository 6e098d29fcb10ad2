# A stand-in editor: notes what it was given and writes a statement.
case $1 in
  "$KALDOTMP"/pl*) echo "edited a temporary file" ;;
  *) echo "edited $1" ;;
esac >>edlog
printf 'hello\n' >"$1"
