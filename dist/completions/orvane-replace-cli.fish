# fish completion for orvane-replace-cli

# Only the options' values are files or folders.
complete -c orvane-replace-cli -f

complete -c orvane-replace-cli -s h -l help -d 'Show the help'
complete -c orvane-replace-cli -s V -l version -d 'Print the version'
complete -c orvane-replace-cli -l path -x -a '(__fish_complete_directories)' -d 'The folder to search'
complete -c orvane-replace-cli -l mask -x -a '"*.htm,*.html,*.asp,*.txt" "*.*"' -d 'The file extensions to visit'
complete -c orvane-replace-cli -l no-subfolders -d 'Visit only the files directly in the folder'
complete -c orvane-replace-cli -l action -x -d 'What to do with every occurrence' -a "
    replace\t'Replace it with the --text'
    before\t'Insert the --text before it'
    after\t'Insert the --text after it'
    between\t'Replace what lies up to the next --end marker'
    delete\t'Remove it'
    find\t'Change nothing, only list the files'"
complete -c orvane-replace-cli -l find -x -d 'The text to find, matched exactly'
complete -c orvane-replace-cli -l text -x -d 'The replacement or inserted text'
complete -c orvane-replace-cli -l end -x -d 'The end marker for --action between'
complete -c orvane-replace-cli -l find-file -r -F -d 'Take the find text from a file'
complete -c orvane-replace-cli -l text-file -r -F -d 'Take the replacement or inserted text from a file'
complete -c orvane-replace-cli -l end-file -r -F -d 'Take the end marker from a file'
complete -c orvane-replace-cli -s n -l dry-run -d 'Write nothing; list the files the run would list'
complete -c orvane-replace-cli -l diff -d 'Write nothing; print a unified diff of the changes'
complete -c orvane-replace-cli -l json -d 'Print one JSON object per line'
complete -c orvane-replace-cli -l paths -d 'Print each listed file\'s full path only'
complete -c orvane-replace-cli -s 0 -l null -d 'End each record with a NUL byte'
complete -c orvane-replace-cli -l binary -d 'Also search and edit binary files'
complete -c orvane-replace-cli -l no-ignore -d 'Also enter version-control folders and ignored files'
complete -c orvane-replace-cli -l hard-links -x -a "copy\t'A new file for the name in the folder' through\t'Edit every name in place'" -d 'What a file with several names gets'
complete -c orvane-replace-cli -l encoding -x -a 'none GB18030 Big5 Shift_JIS EUC-JP EUC-KR windows-1250 windows-1251 windows-1252 ISO-8859-1 ISO-8859-2 ISO-8859-15 KOI8-R' -d 'The encoding of files that are not UTF-8'
complete -c orvane-replace-cli -l line-breaks -x -a "exact\t'Only the same bytes' any\t'As each file ends its lines'" -d 'What a line break in the texts matches'
