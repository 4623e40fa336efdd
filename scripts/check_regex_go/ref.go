// Reference side of the differential check: reads the case lines written by
// gen.py and answers each with Go's regexp and net/url, in the same line
// format as driver.cpp.
package main

import (
	"bufio"
	"encoding/hex"
	"fmt"
	"net/url"
	"os"
	"regexp"
	"strconv"
	"strings"
)

func unhex(s string) string {
	if s == "-" {
		return ""
	}
	b, err := hex.DecodeString(s)
	if err != nil {
		panic(err)
	}
	return string(b)
}

func h(s string) string {
	if s == "" {
		return "-"
	}
	return hex.EncodeToString([]byte(s))
}

func ints(loc []int) string {
	if loc == nil {
		return "nil"
	}
	parts := make([]string, len(loc))
	for i, v := range loc {
		parts[i] = strconv.Itoa(v)
	}
	return strings.Join(parts, ",")
}

func b2s(b bool) string {
	if b {
		return "1"
	}
	return "0"
}

func urlFields(u *url.URL) string {
	user, hasUser := "-", "0"
	if u.User != nil {
		user, hasUser = h(u.User.String()), "1"
	}
	return strings.Join([]string{h(u.Scheme), h(u.Opaque), hasUser, user, h(u.Host), h(u.Path), h(u.RawPath),
		b2s(u.ForceQuery), h(u.RawQuery), h(u.Fragment), h(u.RawFragment), h(u.String()), h(u.Hostname()),
		h(u.Port()), h(u.EscapedPath()), h(u.EscapedFragment())}, " ")
}

func answer(f []string) string {
	switch f[0] {
	case "C":
		re, err := regexp.Compile(unhex(f[1]))
		if err != nil {
			return "err " + h(err.Error())
		}
		names := make([]string, len(re.SubexpNames()))
		for i, n := range re.SubexpNames() {
			names[i] = h(n)
		}
		return fmt.Sprintf("ok %d %s", re.NumSubexp(), strings.Join(names, ","))
	case "F", "A", "M", "R":
		re, err := regexp.Compile(unhex(f[1]))
		if err != nil {
			return "cerr"
		}
		t := unhex(f[2])
		switch f[0] {
		case "F":
			return ints(re.FindStringSubmatchIndex(t))
		case "A":
			n, _ := strconv.Atoi(f[3])
			all := re.FindAllStringSubmatchIndex(t, n)
			parts := make([]string, len(all))
			for i, m := range all {
				parts[i] = ints(m)
			}
			return fmt.Sprintf("%d:%s", len(all), strings.Join(parts, ";"))
		case "M":
			return b2s(re.MatchString(t))
		default:
			return h(re.ReplaceAllStringFunc(t, func(s string) string { return "<" + s + ">" }))
		}
	case "U":
		u, err := url.Parse(unhex(f[1]))
		if err != nil {
			return "err " + h(err.Error())
		}
		return "ok " + urlFields(u)
	case "J":
		base, err1 := url.Parse(unhex(f[1]))
		ref, err2 := url.Parse(unhex(f[2]))
		if err1 != nil || err2 != nil {
			return "perr"
		}
		return h(base.ResolveReference(ref).String())
	}
	return "?"
}

func main() {
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<26)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for in.Scan() {
		fmt.Fprintln(out, answer(strings.Fields(in.Text())))
	}
}
