// Prints the expectations of the protocol decoder tests as rows of C++
// tables, from Go's encoding/json as the reference:
//
//	go run . suite <dir>     every file of a JSON test-suite folder, decoded
//	                         whole into the message record
//	go run . records <file>  each line "<Type>\t<Go-quoted JSON text>"
//
// A row is {name or type, input, ok, output}: output is the record encoded
// again when decoding succeeded, else the decoder's error text.
package main

import (
	"bufio"
	"fmt"
	"os"
	"path/filepath"
	"sort"
	"strconv"
	"strings"

	"kxcheck/process"
)

// cpp writes s as a C++ string literal; octal escapes cannot swallow a
// following digit the way \x escapes do.
func cpp(s string) string {
	var b strings.Builder
	b.WriteByte('"')
	for i := 0; i < len(s); i++ {
		c := s[i]
		switch {
		case c == '"' || c == '\\':
			b.WriteByte('\\')
			b.WriteByte(c)
		case c == '?':
			b.WriteString(`\?`) // no trigraphs
		case c >= 0x20 && c < 0x7f:
			b.WriteByte(c)
		default:
			fmt.Fprintf(&b, "\\%03o", c)
		}
	}
	b.WriteString(`"sv`)
	return b.String()
}

// shortEscapes rewrites the escapes \u0008 and \u000c of Go 1.19's encoder
// as \b and \f, which the C++ writer (like later Go versions) uses; both
// read back the same.
func shortEscapes(s string) string {
	var b strings.Builder
	for i := 0; i < len(s); i++ {
		if s[i] == '\\' {
			if strings.HasPrefix(s[i:], `\u0008`) || strings.HasPrefix(s[i:], `\u000c`) {
				b.WriteByte('\\')
				b.WriteByte(map[byte]byte{'8': 'b', 'c': 'f'}[s[i+5]])
				i += 5
				continue
			}
			b.WriteString(s[i : i+2])
			i++
			continue
		}
		b.WriteByte(s[i])
	}
	return b.String()
}

func row(name, input string, withInput bool, typ string) string {
	out, err := process.RoundTrip(typ, []byte(input))
	ok := err == nil
	if ok {
		out = shortEscapes(out)
	} else {
		out = err.Error()
	}
	if withInput {
		return fmt.Sprintf("    {%s, %s, %t, %s},", cpp(name), cpp(input), ok, cpp(out))
	}
	return fmt.Sprintf("    {%s, %t, %s},", cpp(name), ok, cpp(out))
}

func main() {
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: check_protocol_go suite <dir> | records <file>")
		os.Exit(2)
	}
	switch os.Args[1] {
	case "suite":
		files, err := filepath.Glob(filepath.Join(os.Args[2], "*.json"))
		if err != nil {
			panic(err)
		}
		sort.Strings(files)
		for _, f := range files {
			data, err := os.ReadFile(f)
			if err != nil {
				panic(err)
			}
			fmt.Println(row(filepath.Base(f), string(data), false, "rpcMsg"))
		}
	case "records":
		f, err := os.Open(os.Args[2])
		if err != nil {
			panic(err)
		}
		sc := bufio.NewScanner(f)
		for sc.Scan() {
			line := sc.Text()
			if line == "" || strings.HasPrefix(line, "#") {
				continue
			}
			typ, quoted, found := strings.Cut(line, "\t")
			if !found {
				panic("no tab in " + line)
			}
			input, err := strconv.Unquote(quoted)
			if err != nil {
				panic(fmt.Sprintf("%s: %v", quoted, err))
			}
			fmt.Println(row(typ, input, true, typ))
		}
	default:
		os.Exit(2)
	}
}
