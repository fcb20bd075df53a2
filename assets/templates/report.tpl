// The billing report: landscape Letter, cards, the sessions table, totals by type of work and
// the change log; every visible word comes from the data.
data "/data.json"

document(title: $meta.title, paper: letter, landscape: true,
         margin-left: 1.6cm, margin-right: 1.6cm, margin-top: 2.2cm, margin-bottom: 2cm,
         font: "Libertinus Serif", size: 10pt, lang: $meta.lang, align: left) {
  header {
    grid(columns: [1fr, auto], gap: 12pt) {
      cell(size: 9pt, grey: 90, hyphenate: false) { $meta.firm }
      cell(size: 9pt, grey: 90, align: right) { $meta.generated }
    }
  }
  footer {
    grid(columns: [1fr, auto], gap: 12pt) {
      cell(size: 9pt, grey: 90, hyphenate: false) { $meta.lawyer }
      cell(size: 9pt, grey: 90, align: right) { $labels.page " " page " / " pages }
    }
  }

  par(size: 17pt, bold: true, hyphenate: false) { $meta.title }
  space(-0.4em)
  par(size: 11pt, grey: 60, space-after: 0pt) { $meta.subtitle }

  grid(columns: [1fr, 1fr, 1fr, 1fr], gap: 8pt, space-before: 0.6em, space-after: 0pt) {
    for c in $cards {
      cell(inset: 8pt, radius: 4pt, border: 0.5pt, border-grey: 200, hyphenate: false) {
        span(size: 8pt, grey: 90) { $c.label } br span(size: 13pt, bold: true) { $c.value }
      }
    }
  }

  if $rows {
    table(columns: [auto, 1.4fr, 1fr, 1.2fr, auto, auto, 1.6fr, auto], inset: [5pt, 4pt],
          align: [left, left, left, left, right, right, left, right],
          header-rule: 0.7pt, row-rule: 0.3pt, row-rule-grey: 220,
          space-before: 0.8em, space-after: 0pt) {
      header-row { for h in $columns { cell(bold: true, size: 9pt) { $h } } }
      for r in $rows {
        row {
          cell { $r.date } cell { $r.client } cell { $r.case } cell { $r.kind }
          cell { $r.duration } cell { $r.rate } cell { $r.summary } cell { $r.amount }
        }
      }
    }
  } else {
    par(grey: 90, space-before: 1em, space-after: 0pt) { $labels.empty }
  }

  if $by_type {
    par(bold: true, space-before: 0.8em, space-after: 0pt, keep-with-next: true) { $labels.by_type }
    table(columns: [1fr, auto, auto, auto], inset: 4pt, align: [left, right, right, right],
          header-rule: 0.7pt, row-rule: 0.3pt, row-rule-grey: 220,
          space-before: 0pt, space-after: 0pt) {
      header-row { for h in $type_columns { cell(bold: true, size: 9pt) { $h } } }
      for g in $by_type {
        row { cell { $g.label } cell { $g.sessions } cell { $g.duration } cell { $g.amount } }
      }
    }
  }

  par(size: 12pt, bold: true, align: right, space-before: 0.6em, space-after: 0pt) {
    $labels.total ": " $total
  }

  if $any_adjusted {
    par(size: 8.5pt, grey: 70, space-before: 0.4em, space-after: 0pt) { $labels.adjusted }
  }

  if $changes {
    par(bold: true, space-before: 0.8em, space-after: 0pt, keep-with-next: true) { $labels.changes }
    table(columns: [auto, 1.2fr, auto, 2.4fr, 1.4fr], inset: 4pt,
          header-rule: 0.7pt, row-rule: 0.3pt, row-rule-grey: 220,
          space-before: 0pt, space-after: 0pt) {
      header-row { for h in $change_columns { cell(bold: true, size: 9pt) { $h } } }
      for c in $changes {
        row { cell { $c.edited } cell { $c.client } cell { $c.session } cell { $c.what } cell { $c.reason } }
      }
    }
  }
}
