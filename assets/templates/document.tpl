// A document of an archive: Letter, running firm header, lawyer footer with "page N / M".
data "/data.json"

define inlines(list) {
  for i in $list {
    if $i.t == "text" {
      span(bold: $i.bold, italic: $i.italic, underline: $i.underline, strike: $i.strike) { $i.text }
    } elif $i.t == "break" {
      br
    } elif $i.t == "field" {
      if $i.value {
        span(bold: $i.bold, italic: $i.italic, underline: $i.underline) { $i.value }
      } else {
        field(fill: #fff1a8, bold: $i.bold, italic: $i.italic, underline: $i.underline) {
          "[" $i.label "]"
        }
      }
    }
  }
}

define blocks(list) {
  for b in $list {
    if $b.t == "para" {
      if not $b.inl {
        space(0.9em)
      } elif $b.align == "justify" {
        par(align: justify) { call inlines($b.inl) }
      } else {
        par(align: $b.align) { call inlines($b.inl) }
      }
    } elif $b.t == "heading" {
      if $b.align == "justify" {
        style(align: left) { call heading($b) }
      } else {
        style(align: $b.align) { call heading($b) }
      }
    } elif $b.t == "bullet" {
      list(indent: 1em) { for it in $b.items { item { call blocks($it) } } }
    } elif $b.t == "ordered" {
      list(ordered: true, start: $b.start, indent: 1em) { for it in $b.items { item { call blocks($it) } } }
    } elif $b.t == "quote" {
      quote { call blocks($b.blocks) }
    } elif $b.t == "rule" {
      rule(thickness: 0.5pt, grey: 120)
    }
  }
}

define heading(h) {
  if $h.level == 1 {
    par(size: 15pt, bold: true, space-before: 1.3em, space-after: 0.9em, keep-with-next: true,
        hyphenate: false) { call inlines($h.inl) }
  } elif $h.level == 2 {
    par(size: 13pt, bold: true, space-before: 1.3em, space-after: 0.9em, keep-with-next: true,
        hyphenate: false) { call inlines($h.inl) }
  } else {
    par(size: 12pt, bold: true, space-before: 1.3em, space-after: 0.9em, keep-with-next: true,
        hyphenate: false) { call inlines($h.inl) }
  }
}

document(title: $meta.title, paper: letter,
         margin-left: 2.5cm, margin-right: 2.5cm, margin-top: 2.6cm, margin-bottom: 2.4cm,
         font: "Libertinus Serif", size: 12pt, lang: $meta.lang,
         align: justify, leading: 0.7em, par-space: 1.1em) {
  if $meta.header != null {
    header { par(align: right, size: 9pt, grey: 90, hyphenate: false) { $meta.header } }
  }
  footer {
    grid(columns: [1fr, auto], gap: 12pt) {
      cell(size: 9pt, grey: 90, align: left, hyphenate: false) { $meta.footer }
      cell(size: 9pt, grey: 90, align: right) { $meta.page_label " " page " / " pages }
    }
  }
  call blocks($blocks)
}
