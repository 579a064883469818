# fish completion for orvex: command words, registered service names, argument
# words and intent keys, with the same rules as the bash completion
# (completion/orvex): options end at the first word that is not one, and every
# word after "intent" is a key=value word until one has no key.
#
# Service names come from `orvex list` run by the program being completed, bounded
# by `timeout` (ORVEX_COMPLETION_TIMEOUT seconds, default 1) and silent when no
# manager answers. fish applies an ORVEX_SERVICE_MANAGER=PATH assignment in front
# of the command to the environment of the completion, so the listing uses it.

# The registered service names, one a line; nothing when no manager answers.
function __orvex_service_names --argument-names tool
    set -l run $tool list
    if command -q timeout
        set run timeout (set -q ORVEX_COMPLETION_TIMEOUT; and echo $ORVEX_COMPLETION_TIMEOUT; or echo 1) $run
    end
    # Listing lines are "INDEX<TAB>NAME: [INTERFACE]"; names hold no ':'.
    $run 2>/dev/null </dev/null | string match -rg '^[0-9]+\t([^:]+): \['
end

function __orvex_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l tool $words[1]
    # The index the word under the cursor will have.
    set -l current (math (count $words) + 1)

    # The command word is the first word that is not an option ("--" ends them).
    set -l cmd 0
    for i in (seq 2 (math $current - 1))
        if test "$words[$i]" = --
            set cmd (math $i + 1)
            break
        else if not string match -qr '^-.' -- $words[$i]
            set cmd $i
            break
        end
    end
    if test $cmd -eq 0 -o $cmd -ge $current
        if test $cmd -eq 0; and string match -q -- '-*' $cur
            printf '%s\n' -h '-?'
        else
            printf '%s\n' list check call
        end
        return
    end

    switch $words[$cmd]
        case check
            test $current -eq (math $cmd + 1); and __orvex_service_names $tool
        case call
            if test $current -eq (math $cmd + 1)
                __orvex_service_names $tool
                return
            end
            # cmd + 2 is the call code: nothing to offer.
            test $current -ge (math $cmd + 3); or return
            # Replays the argument words before the cursor: "args" expects an
            # argument word, "operand" the value of i32/s16, "intent" key=value words.
            set -l state args
            for i in (seq (math $cmd + 3) (math $current - 1))
                set -l word $words[$i]
                switch $state
                    case operand
                        set state args
                    case intent
                        # A word with no key (empty, or only '=') ends the record and
                        # is then an argument word itself.
                        string match -qr '[^=]' -- $word; and continue
                        set state args
                end
                if test $state = args
                    switch $word
                        case i32 s16
                            set state operand
                        case intent
                            set state intent
                    end
                end
            end
            switch $state
                case args
                    printf '%s\n' i32 s16 null intent
                case intent
                    # Only the key is completed (fish adds no space after '='); a
                    # value is the user's own.
                    string match -q -- '*=*' $cur
                    or printf '%s\n' action= data= type= launchFlags= component= categories=
            end
    end
end

complete -c orvex -f -a '(__orvex_complete)'
